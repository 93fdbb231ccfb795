; The Windows installer: Velmorante-Setup-<version>.exe.
;
; Installs the deployed programs into %ProgramFiles%\Velmorante (or the folder /D= names),
; registers and starts the tunnel service, adds shortcuts and the Add/Remove Programs entry. Run
; over an installed copy it upgrades in place (the client's self-update starts exactly this).
;
; An install never leaves a broken copy. The new files are unpacked into a staging folder inside
; the install folder first, while the installed copy still runs; then the running client is asked
; to quit (client.exe --quit-running, then taskkill), the service is stopped, every file that will
; be replaced is checked to be free, and each is swapped for its new version, the old one kept
; aside. A step that fails puts every kept file back, restarts the previous service, says why in
; Chinese and exits non-zero. Only when the service runs again are the kept files deleted.
;
; scripts/build-windows compiles it with:
;   VERSION      the product version (1.2.3)
;   ICON         the installer's icon
;   ESTIMATED_KB the installed size, for Add/Remove Programs
;   FILES_NSH    package-files.nsh, the package folder's file list (scripts/windows/deploy.sh)
;   OUT_FILE     the installer to write
;   SIGN_FILE    optional: a command that signs the file it is given in place (the uninstaller is
;                signed as it is built; scripts/build-windows signs the installer)
; Silent installs take /S and /D=<folder> as NSIS provides; /ALLOWDOWNGRADE installs over a newer
; version (for support).
;
; Exit codes: 0 installed; 1 cancelled by the user; 2 the install failed and the previous version
; (if any) is as it was; 3 a newer version is installed (downgrade refused); 4 the folder cannot be
; used (not empty and not this product's, installed elsewhere already, or its rights cannot be set).
; The uninstaller: 0 everything removed; 2 something could not be removed (it says what, and keeps
; itself and its Add/Remove Programs entry so that it can be run again).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all
; A file that cannot be written ends the install; it is never skipped.
AllowSkipFiles off
SetOverwrite on

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "x64.nsh"

!define PRODUCT "Velmorante"
!define PUBLISHER "VELMORANTE COM LLC"
!define SERVICE "QuorvaneService"
!define SERVICE_DISPLAY "Velmorante 加速服务"
!define SERVICE_DESCRIPTION "Velmorante 游戏加速器的隧道服务：建立加速连接，设置路由和游戏分流。停止后将无法加速。"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define PRODUCT_KEY "Software\${PRODUCT}"
; Inside the install folder, so that every move between them is a rename on one volume.
!define STAGING_DIR "$INSTDIR\.installing"
!define KEPT_DIR "$INSTDIR\.replaced"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
!ifdef SIGN_FILE
  !uninstfinalize '"${SIGN_FILE}" "%1"'
!endif
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An upgrade goes where the last install went, whatever the default.
InstallDirRegKey HKLM "${PRODUCT_KEY}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "© ${PUBLISHER}"

Var PreviousVersion   ; the installed version, empty on a fresh install
Var PreviousDir       ; where it is installed
Var FailText          ; what FailInstall says
Var FailCode          ; the exit code FailInstall sets
Var ServiceWasStopped ; 1 once this installer stopped an installed service
Var ServiceCreated    ; 1 once this installer registered the service anew
Var Swapping          ; 1 once installed files are being replaced
Var FolderCreated     ; 1 when this installer made the install folder

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The installer runs elevated; the client must run with the signed-in user's own rights.
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartClientAsUser
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

!include "${FILES_NSH}"

; --- ending the running product ------------------------------------------------------------------

; Asks the running client to stop the acceleration and quit through its own single-instance channel
; (it waits, bounded, until that copy has ended), then ends whatever is left, in any session, by
; image name: a client of another user, or of a version without the request.
!macro EndRunningClient CLIENT
  nsExec::Exec /TIMEOUT=45000 '"${CLIENT}" --quit-running'
  Pop $0
  DetailPrint "client.exe --quit-running: $0"
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM client.exe'
  Pop $0
!macroend

; Stops the service and waits until it has stopped (net stop waits; it fails harmlessly when the
; service is absent or already stopped).
!macro StopService
  nsExec::ExecToLog '"$SYSDIR\net.exe" stop ${SERVICE}'
  Pop $0
!macroend

; --- checks before anything changes ----------------------------------------------------------

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} 需要 64 位 Windows。" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  SetRegView 64
  ReadRegStr $PreviousVersion HKLM "${PRODUCT_KEY}" "Version"
  ReadRegStr $PreviousDir HKLM "${PRODUCT_KEY}" "InstallDir"
  ${If} $PreviousVersion != ""
    ${VersionCompare} "${VERSION}" "$PreviousVersion" $0
    ${GetParameters} $1
    ClearErrors
    ${GetOptions} $1 "/ALLOWDOWNGRADE" $2
    ${If} $0 == 2
    ${AndIf} ${Errors}
      MessageBox MB_ICONSTOP "已安装更新的版本 ${PRODUCT} $PreviousVersion，本安装程序的版本 ${VERSION} 较旧，不会降级安装。" /SD IDOK
      SetErrorLevel 3
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; $0 empty when $INSTDIR may be used, else why not. The folder's rights are replaced, so only a new
; or empty folder, or this product's own, is accepted: never a folder with other files in it.
Function CheckFolder
  StrCpy $0 ""
  ${If} $PreviousDir != ""
  ${AndIf} $PreviousDir != $INSTDIR
    StrCpy $0 "${PRODUCT} 已安装在 $PreviousDir。请先卸载，或安装到该文件夹。"
    Return
  ${EndIf}
  ${If} $PreviousDir == $INSTDIR
    Return
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
  ${AndIf} ${FileExists} "$INSTDIR\service.exe"
    Return  ; an earlier install whose registry entry is gone
  ${EndIf}
  ${DirState} "$INSTDIR" $1
  ${If} $1 == 1
    StrCpy $0 "文件夹 $INSTDIR 不是空的。请选择一个新的或空的文件夹。"
  ${EndIf}
FunctionEnd

Function DirectoryLeave
  Call CheckFolder
  ${If} $0 != ""
    MessageBox MB_ICONEXCLAMATION "$0"
    Abort  ; stays on the page
  ${EndIf}
FunctionEnd

; --- failing without harm ----------------------------------------------------------------------

!macro RemoveKeptFolder NAME
  RMDir "${KEPT_DIR}\${NAME}"
!macroend

; Removes a package folder that is empty.
!macro RemoveInstalledFolder NAME
  RMDir "$INSTDIR\${NAME}"
!macroend

; Puts the previous version of $R0 back, or removes $R0 where the install added it.
Function RestoreFile
  ${If} ${FileExists} "${KEPT_DIR}\$R0"
    Delete "$INSTDIR\$R0"
    ClearErrors
    Rename "${KEPT_DIR}\$R0" "$INSTDIR\$R0"
    ${If} ${Errors}
      StrCpy $FailText "$FailText$\n无法恢复 $INSTDIR\$R0"
    ${EndIf}
  ${ElseIfNot} ${FileExists} "${STAGING_DIR}\$R0"
    Delete "$INSTDIR\$R0"  ; moved in with nothing before it
  ${EndIf}
FunctionEnd

!macro RestoreStep NAME
  StrCpy $R0 "${NAME}"
  Call RestoreFile
!macroend

; Says $FailText, undoes what this run changed and ends the install with $FailCode.
Function FailInstall
  SetOutPath "$TEMP"  ; not inside a folder about to go
  ${If} $Swapping == 1
    !insertmacro ForEachPackageFile RestoreStep
    !insertmacro RestoreStep "uninstall.exe"
  ${EndIf}
  RMDir /r "${STAGING_DIR}"
  ; Kept files that could not be put back stay where they are, named in the message.
  !insertmacro ForEachPackageFolder RemoveKeptFolder
  RMDir "${KEPT_DIR}"
  ${If} $ServiceCreated == 1
    nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SERVICE}'
    Pop $0
  ${EndIf}
  ${If} $ServiceWasStopped == 1
    nsExec::ExecToLog '"$SYSDIR\net.exe" start ${SERVICE}'
    Pop $0
  ${EndIf}
  ${If} $FolderCreated == 1
    !insertmacro ForEachPackageFolder RemoveInstalledFolder
    RMDir "$INSTDIR"
  ${EndIf}
  ${If} $PreviousVersion == ""
    MessageBox MB_ICONSTOP "$FailText$\n$\n安装未完成。" /SD IDOK
  ${Else}
    MessageBox MB_ICONSTOP "$FailText$\n$\n安装未完成，已保留原来的版本 $PreviousVersion。" /SD IDOK
  ${EndIf}
  SetErrorLevel $FailCode
  Abort
FunctionEnd

; --- the steps ---------------------------------------------------------------------------------

!macro StageFile SOURCE
  ClearErrors
  File "${SOURCE}"
  ${If} ${Errors}
    StrCpy $FailText "无法写入 $OUTDIR（磁盘已满或没有权限）。"
    Call FailInstall
  ${EndIf}
!macroend

; Administrators and SYSTEM may change the folder, users may only read and run it: nothing in it
; that the service (LocalSystem) runs or loads can be replaced by an ordinary user. The rights are
; the folder's own (not inherited from its parent) and every file in it inherits them. icacls is
; part of every Windows; the accounts are named by SID, which no language changes.
Function ProtectFolder
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $FolderCreated 1
  ${EndIf}
  ClearErrors
  CreateDirectory "$INSTDIR"
  ${If} ${Errors}
    StrCpy $FailText "无法创建文件夹 $INSTDIR。"
    StrCpy $FailCode 4
    Call FailInstall
  ${EndIf}
  ; Owned by the administrators: an owner may always change the rights, so an empty folder a user
  ; made is given away first. Then only the three grants remain; the parent's go.
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /setowner *S-1-5-32-544 /T /C /Q'
  Pop $0
  ${If} $0 == 0
    nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /Q'
    Pop $0
  ${EndIf}
  ${If} $0 != 0
    StrCpy $FailText "无法设置文件夹 $INSTDIR 的访问权限（$0），不能安装到这里。"
    StrCpy $FailCode 4
    Call FailInstall
  ${EndIf}
FunctionEnd

; An installed file that a program still runs from or holds open cannot be replaced: found before
; anything is moved. Retried for a few seconds: an ended program's files are released a moment
; after it has gone.
Function CheckFileFree
  ${IfNot} ${FileExists} "$INSTDIR\$R0"
    Return
  ${EndIf}
  StrCpy $R1 0
  ${Do}
    ClearErrors
    FileOpen $R2 "$INSTDIR\$R0" a
    ${IfNot} ${Errors}
      FileClose $R2
      Return
    ${EndIf}
    IntOp $R1 $R1 + 1
    Sleep 300
  ${LoopUntil} $R1 >= 10
  StrCpy $FailText "无法替换 $INSTDIR\$R0：该文件正被其他程序使用。"
  Call FailInstall
FunctionEnd

!macro CheckFreeStep NAME
  StrCpy $R0 "${NAME}"
  Call CheckFileFree
!macroend

; The new $R0 takes the place of the installed one, which is kept aside until the end.
Function SwapInFile
  ClearErrors
  ${If} ${FileExists} "$INSTDIR\$R0"
    Rename "$INSTDIR\$R0" "${KEPT_DIR}\$R0"
  ${EndIf}
  ${IfNot} ${Errors}
    Rename "${STAGING_DIR}\$R0" "$INSTDIR\$R0"
  ${EndIf}
  ${If} ${Errors}
    StrCpy $FailText "无法替换 $INSTDIR\$R0。"
    Call FailInstall
  ${EndIf}
FunctionEnd

!macro SwapStep NAME
  StrCpy $R0 "${NAME}"
  Call SwapInFile
!macroend

!macro MakeFolderStep NAME
  CreateDirectory "$INSTDIR\${NAME}"
  CreateDirectory "${KEPT_DIR}\${NAME}"
!macroend

; Runs `sc` with $R0 and fails the install with $R1 when it reports an error.
Function ServiceCommand
  nsExec::ExecToLog '"$SYSDIR\sc.exe" $R0'
  Pop $0
  ${If} $0 != 0
    StrCpy $FailText "$R1（$0）"
    Call FailInstall
  ${EndIf}
FunctionEnd

; The service runs as LocalSystem in its own process and starts with Windows; the path is quoted
; (it contains spaces). Should it end without reporting a stop (a crash, a kill), the service
; control manager starts it again after 5, 30 and 60 s, and counts anew after a day; the restarted
; service removes what its predecessor left (the endpoint route it marked; its filtering objects
; went with the predecessor's engine session).
Function RegisterService
  nsExec::ExecToLog '"$SYSDIR\sc.exe" query ${SERVICE}'
  Pop $0
  ${If} $0 == 0
    nsExec::ExecToLog '"$SYSDIR\sc.exe" config ${SERVICE} binPath= "\"$INSTDIR\service.exe\"" start= auto type= own obj= LocalSystem'
    Pop $0
    ; Where sc cannot change a service (Wine's has no "config"), a registration that already
    ; names this service.exe is what the upgrade needs.
    ReadRegStr $1 HKLM "SYSTEM\CurrentControlSet\Services\${SERVICE}" "ImagePath"
    ${If} $0 != 0
    ${AndIf} $1 == '"$INSTDIR\service.exe"'
      StrCpy $0 0
    ${EndIf}
  ${Else}
    nsExec::ExecToLog '"$SYSDIR\sc.exe" create ${SERVICE} binPath= "\"$INSTDIR\service.exe\"" start= auto type= own obj= LocalSystem DisplayName= "${SERVICE_DISPLAY}"'
    Pop $0
    ${If} $0 == 0
      StrCpy $ServiceCreated 1
    ${EndIf}
  ${EndIf}
  ${If} $0 != 0
    StrCpy $FailText "无法注册加速服务（$0）。"
    Call FailInstall
  ${EndIf}
  StrCpy $R0 'description ${SERVICE} "${SERVICE_DESCRIPTION}"'
  StrCpy $R1 "无法设置加速服务的说明"
  Call ServiceCommand
  StrCpy $R0 'failure ${SERVICE} reset= 86400 actions= restart/5000/restart/30000/restart/60000'
  StrCpy $R1 "无法设置加速服务的故障恢复"
  Call ServiceCommand
  nsExec::ExecToLog '"$SYSDIR\net.exe" start ${SERVICE}'
  Pop $0
  ${If} $0 != 0
    StrCpy $FailText "加速服务无法启动（$0）。"
    Call FailInstall
  ${EndIf}
FunctionEnd

Function WriteEntries
  ClearErrors
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\client.exe" "" "$INSTDIR\client.exe" 0
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\client.exe" "" "$INSTDIR\client.exe" 0
  WriteRegStr HKLM "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\client.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${ESTIMATED_KB}
  ; Last: the version says which copy is installed.
  WriteRegStr HKLM "${PRODUCT_KEY}" "Version" "${VERSION}"
  ${If} ${Errors}
    StrCpy $FailText "无法创建快捷方式或写入注册表。"
    Call FailInstall
  ${EndIf}
FunctionEnd

Section "Install"
  StrCpy $FailCode 2
  Call CheckFolder
  ${If} $0 != ""
    StrCpy $FailText "$0"
    StrCpy $FailCode 4
    Call FailInstall
  ${EndIf}
  Call ProtectFolder

  ; Unpacked while the installed copy still runs.
  RMDir /r "${STAGING_DIR}"
  RMDir /r "${KEPT_DIR}"
  !insertmacro StagePackageFiles
  SetOutPath "$INSTDIR"  ; the staging folder is no one's working folder
  ClearErrors
  WriteUninstaller "${STAGING_DIR}\uninstall.exe"
  ${If} ${Errors}
    StrCpy $FailText "无法写入 ${STAGING_DIR}\uninstall.exe。"
    Call FailInstall
  ${EndIf}

  ; The new client knows how to ask the running one, whichever version that is.
  !insertmacro EndRunningClient "${STAGING_DIR}\client.exe"
  ${If} $PreviousVersion != ""
    !insertmacro StopService
    StrCpy $ServiceWasStopped 1
  ${EndIf}

  !insertmacro ForEachPackageFile CheckFreeStep
  !insertmacro CheckFreeStep "uninstall.exe"
  CreateDirectory "${KEPT_DIR}"
  !insertmacro ForEachPackageFolder MakeFolderStep
  StrCpy $Swapping 1
  !insertmacro ForEachPackageFile SwapStep
  !insertmacro SwapStep "uninstall.exe"

  Call RegisterService
  Call WriteEntries

  ; Done: the kept files go. One still in use (a program that survived) goes at the next restart.
  StrCpy $Swapping 0
  SetOutPath "$INSTDIR"
  RMDir /r "${STAGING_DIR}"
  ClearErrors
  RMDir /r "${KEPT_DIR}"
  ${If} ${Errors}
    RMDir /r /REBOOTOK "${KEPT_DIR}"
  ${EndIf}
SectionEnd

; The finish page's "运行 Velmorante": the desktop's own explorer.exe (the signed-in user's,
; unelevated) starts the client, so it runs with that user's rights, not the installer's.
Function StartClientAsUser
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\client.exe"'
FunctionEnd

; --- the uninstaller -------------------------------------------------------------------------------

Var NotRemoved  ; what could not be removed, one per line

Function un.onInit
  SetRegView 64
FunctionEnd

!macro UnRemoveFile NAME
  ClearErrors
  Delete "$INSTDIR\${NAME}"
  ${If} ${Errors}
    StrCpy $NotRemoved "$NotRemoved$\n$INSTDIR\${NAME}"
  ${EndIf}
!macroend

; Lists what is left in $INSTDIR (one level) into $NotRemoved.
Function un.ListLeftovers
  FindFirst $0 $1 "$INSTDIR\*"
  ${DoWhile} $1 != ""
    ${If} $1 != "."
    ${AndIf} $1 != ".."
      StrCpy $NotRemoved "$NotRemoved$\n$INSTDIR\$1"
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
FunctionEnd

Section "Uninstall"
  SetOutPath "$TEMP"  ; the install folder is no one's working folder
  !insertmacro EndRunningClient "$INSTDIR\client.exe"
  !insertmacro StopService
  nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SERVICE}'
  Pop $0

  ; Only what the installer put there, and what an interrupted install left.
  !insertmacro ForEachPackageFile UnRemoveFile
  RMDir /r "$INSTDIR\.installing"
  RMDir /r "$INSTDIR\.replaced"
  !insertmacro ForEachPackageFolder RemoveInstalledFolder
  ${If} $NotRemoved == ""
    ClearErrors
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    ${If} ${Errors}
      Call un.ListLeftovers
    ${EndIf}
  ${EndIf}

  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ${If} $NotRemoved != ""
    ; The uninstaller and its entry stay, so that it can be run again once they are free.
    MessageBox MB_ICONEXCLAMATION "以下文件无法删除，请关闭正在使用它们的程序后再次卸载：$NotRemoved" /SD IDOK
    SetErrorLevel 2
  ${Else}
    Delete "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk"
    RMDir "$SMPROGRAMS\${PRODUCT}"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "${PRODUCT_KEY}"
  ${EndIf}
SectionEnd
