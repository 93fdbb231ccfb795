; The Windows installer: Velmorante-Setup-<version>.exe.
;
; Installs the deployed programs into %ProgramFiles%\Velmorante, registers and starts the tunnel
; service, adds shortcuts and the Add/Remove Programs entry. Run over an installed copy it
; upgrades in place (the client's self-update starts exactly this). Its uninstaller stops and
; deletes the service and removes every file and entry the installer made.
;
; scripts/build-windows compiles it with:
;   VERSION      the product version (1.2.3)
;   ICON         the installer's icon
;   ESTIMATED_KB the installed size, for Add/Remove Programs
;   FILES_DIR    the folder with files.nsh / unfiles.nsh, the deploy folder's file list
;   OUT_FILE     the installer to write
; Silent installs take /S, and /D=<folder> as NSIS provides.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define PRODUCT "Velmorante"
!define PUBLISHER "VELMORANTE COM LLC"
!define SERVICE "QuorvaneService"
!define SERVICE_DISPLAY "Velmorante 加速服务"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define PRODUCT_KEY "Software\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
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

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\client.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; Stops the service and waits until it has stopped (net stop waits; it fails harmlessly when the
; service is absent or already stopped).
!macro StopService
  nsExec::ExecToLog '"$SYSDIR\net.exe" stop ${SERVICE}'
  Pop $0
!macroend

; Ends a running client of this installation only: matched by its full path, never by name.
!macro StopClient
  nsExec::ExecToLog '"$SYSDIR\WindowsPowerShell\v1.0\powershell.exe" -NoProfile -NonInteractive -Command "Get-Process -Name client -ErrorAction SilentlyContinue | Where-Object { $$_.Path -eq $\'$INSTDIR\client.exe$\' } | Stop-Process -Force"'
  Pop $0
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} 需要 64 位 Windows。" /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Install"
  ; An installed copy is stopped before its files are replaced.
  !insertmacro StopClient
  !insertmacro StopService

  SetOutPath "$INSTDIR"
  SetOverwrite on
  !include "${FILES_DIR}/files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The service runs as LocalSystem in its own process and starts with Windows. The path is
  ; quoted: it contains spaces.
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
  ${EndIf}
  ${If} $0 != 0
    DetailPrint "sc.exe: $0"
    MessageBox MB_ICONSTOP "无法注册加速服务（$0）。" /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\net.exe" start ${SERVICE}'
  Pop $0

  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\client.exe" "" "$INSTDIR\client.exe" 0
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk" "$INSTDIR\uninstall.exe"
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\client.exe" "" "$INSTDIR\client.exe" 0

  WriteRegStr HKLM "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${PRODUCT_KEY}" "Version" "${VERSION}"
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
SectionEnd

Section "Uninstall"
  !insertmacro StopClient
  !insertmacro StopService
  nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SERVICE}'
  Pop $0

  ; Only what the installer put there: a folder chosen with /D= may hold other files.
  !include "${FILES_DIR}/unfiles.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\卸载 ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  Delete "$DESKTOP\${PRODUCT}.lnk"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${PRODUCT_KEY}"
SectionEnd
