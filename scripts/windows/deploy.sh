# shellcheck shell=bash
# shellcheck disable=SC2154 # root, build, wine and the run_exe results come from the sourcing script
# The Windows package's folder: client.exe with exactly what it needs beside it, the service and
# the console tools, and the file list the installer is built from. Qt built this way has no
# windeployqt, so the list is this file's own, and it is checked: every DLL that a shipped
# program or plugin imports is shipped or is a system DLL.
# Sourced by scripts/build-windows.

# Qt's libraries and plugins the client loads. The schannel TLS back end serves HTTPS, the jpeg
# plugin decodes the game covers, the ico plugin the window icon.
deploy_qt_libraries=(Qt6Core Qt6Gui Qt6Widgets Qt6Network)
deploy_qt_plugins=(platforms/qwindows styles/qwindowsvistastyle tls/qschannelbackend
  tls/qcertonlybackend imageformats/qjpeg imageformats/qico)
# The C++ runtime the Qt DLLs and client.exe share (the console programs link it statically).
deploy_runtime_libraries=(libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)

# The product's version (CMakeLists.txt), and the one after it: the Wine checks upgrade to a
# package built under the next version.
product_version() { sed -nE 's/^project\(quorvane VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt"; }
next_product_version() {
  local major minor patch
  IFS=. read -r major minor patch <<<"$(product_version)"
  echo "$major.$minor.$((patch + 1))"
}

mingw_runtime_path() {
  local name=$1 found
  found=$("$mingw_triple-g++-posix" -print-file-name="$name")
  [[ $found == /* && -f $found ]] || found=/usr/$mingw_triple/lib/$name
  [[ -f $found ]] || {
    echo "deploy: $name not found" >&2
    return 1
  }
  echo "$found"
}

# $1 build tree, $2 Qt prefix, $3 output folder; optional $4 wireguard.dll, $5 a folder with the
# split-tunnel driver's files.
deploy_package() {
  local build=$1 qt=$2 out=$3 wireguard_dll=${4:-} driver_dir=${5:-}
  rm -rf "$out"
  mkdir -p "$out"
  cp "$build/client/app/client.exe" "$build/service/windows/service.exe" \
    "$build/pipewright/pipewright.exe" "$build/pairsmith/pairsmith.exe" "$out/"
  local name
  for name in "${deploy_qt_libraries[@]}"; do cp "$qt/bin/$name.dll" "$out/"; done
  for name in "${deploy_qt_plugins[@]}"; do
    mkdir -p "$out/$(dirname "$name")"
    cp "$qt/plugins/$name.dll" "$out/$name.dll"
  done
  for name in "${deploy_runtime_libraries[@]}"; do cp "$(mingw_runtime_path "$name")" "$out/"; done
  # Qt's own texts (message-box buttons, context menus) in Simplified Chinese. The file is the
  # same on every platform; the client looks in translations/ beside itself first.
  mkdir -p "$out/translations"
  cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$out/translations/"
  # Symbols stay in the build tree (Debian's runtime DLLs carry theirs: libstdc++ is 23 MB).
  find "$out" -type f \( -iname '*.exe' -o -iname '*.dll' \) -exec "$mingw_triple-strip" --strip-unneeded {} +
  # Third-party binaries are packaged as they come: they may be signed.
  [[ -z $wireguard_dll ]] || cp "$wireguard_dll" "$out/wireguard.dll"
  [[ -z $driver_dir ]] || cp -r "$driver_dir"/. "$out/"
  write_package_readme "$out"
  # Signed when a key is given (scripts/windows/sign-file): the installed programs themselves.
  if [[ -n ${QUORVANE_SIGN_KEY:-} ]]; then
    for name in client service pipewright pairsmith; do
      "$root/scripts/windows/sign-file" "$out/$name.exe"
    done
  fi
  # The installer keeps each file's time: the commit's, not the build's.
  find "$out" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# README.txt of the package (and of the install folder): what it holds from others, and what it
# lacks. UTF-8 with a byte-order mark and CRLF line ends, for every Notepad.
write_package_readme() {
  local out=$1 tunnel
  if [[ -f $out/wireguard.dll ]]; then
    tunnel="wireguard.dll（WireGuard 嵌入式隧道组件）已包含，SHA-256：$(sha256sum "$out/wireguard.dll" | cut -d' ' -f1)"
  else
    tunnel="缺少文件 wireguard.dll（WireGuard 嵌入式隧道组件）：此版本无法建立加速隧道，开始加速时会提示 embedded_tunnel_component_missing。请将 wireguard.dll 放在 service.exe 所在的文件夹中。"
  fi
  printf '\xef\xbb\xbf%s\r\n' "Velmorante 游戏加速器" >"$out/README.txt"
  printf '%s\r\n' "" \
    "service.exe  加速服务（由安装程序注册为 QuorvaneService）" \
    "client.exe   Velmorante 客户端" \
    "pipewright.exe  服务控制工具：pipewright status | stop | stats | start <文件>" \
    "pairsmith.exe   密钥生成工具" "" "$tunnel" >>"$out/README.txt"
}

# Every import of every shipped program and DLL is either shipped or a DLL of Windows itself
# (Wine's system folder stands for it). Prints what is missing; fails when anything is.
check_package_imports() {
  local out=$1 system32=$2 missing=0 file dll
  while IFS= read -r -d '' file; do
    while read -r dll; do
      # API set names (api-ms-win-*, ext-ms-*) are resolved by the Windows loader, not files.
      [[ ${dll,,} == api-ms-win-* || ${dll,,} == ext-ms-* ]] && continue
      if [[ -n $(find "$out" -maxdepth 1 -iname "$dll" -print -quit) ]]; then continue; fi
      if [[ -n $(find "$system32" -maxdepth 1 -iname "$dll" -print -quit) ]]; then continue; fi
      echo "deploy: ${file#"$out"/} imports $dll, which is neither shipped nor a system DLL"
      missing=1
    done < <("$mingw_triple-objdump" -p "$file" | sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p')
  done < <(find "$out" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  return "$missing"
}

# The installer's file list, package-files.nsh: macros over exactly the package's files and
# folders, which installer.nsi expands into its steps. StagePackageFiles unpacks every file into
# the staging folder; ForEachPackageFile STEP and ForEachPackageFolder STEP (deepest first) run a
# macro of the installer's per file or folder, named by its path inside the install folder.
write_installer_file_lists() {
  local out=$1 nsh=$2 file folder
  local -a files folders
  mapfile -t files < <(cd "$out" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  mapfile -t folders < <(cd "$out" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort -r)
  {
    echo '; Generated by scripts/windows/deploy.sh from the package folder; not edited by hand.'
    echo '!macro StagePackageFiles'
    local current=unset
    for file in "${files[@]}"; do
      folder=$(dirname "$file")
      [[ $folder == . ]] && folder=""
      if [[ $folder != "$current" ]]; then
        printf '  SetOutPath "${STAGING_DIR}%s"\n' "${folder:+\\${folder//\//\\}}"
        current=$folder
      fi
      printf '  !insertmacro StageFile "%s"\n' "$out/$file"
    done
    echo '!macroend'
    echo '!macro ForEachPackageFile STEP'
    for file in "${files[@]}"; do printf '  !insertmacro ${STEP} "%s"\n' "${file//\//\\}"; done
    echo '!macroend'
    echo '!macro ForEachPackageFolder STEP'
    for folder in "${folders[@]}"; do printf '  !insertmacro ${STEP} "%s"\n' "${folder//\//\\}"; done
    echo '!macroend'
  } >"$nsh"
}

# $1 package folder, $2 version, $3 installer to write.
build_installer() {
  local out=$1 version=$2 installer=$3 nsh
  nsh=${installer%.exe}-files.nsh
  write_installer_file_lists "$out" "$nsh"
  local size_kb
  size_kb=$(du -sk "$out" | cut -f1)
  local -a signing=()
  [[ -z ${QUORVANE_SIGN_KEY:-} ]] || signing=("-DSIGN_FILE=$root/scripts/windows/sign-file")
  makensis -V2 -INPUTCHARSET UTF8 \
    "-DVERSION=$version" "-DFILES_NSH=$nsh" "-DOUT_FILE=$installer" \
    "-DICON=$root/client/resources/windows/velmorante.ico" "-DESTIMATED_KB=$size_kb" \
    "${signing[@]}" "$root/packaging/windows/installer.nsi" &&
    { [[ -z ${QUORVANE_SIGN_KEY:-} ]] || "$root/scripts/windows/sign-file" "$installer"; }
}
