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

# The installer's file list: one File line per deployed file, and the uninstaller's Delete and
# RMDir lines for exactly those files and folders, deepest first.
write_installer_file_lists() {
  local out=$1 lists=$2 file folder
  mkdir -p "$lists"
  : >"$lists/files.nsh"
  : >"$lists/unfiles.nsh"
  while IFS= read -r folder; do
    printf 'SetOutPath "$INSTDIR%s"\n' "${folder:+\\${folder//\//\\}}" >>"$lists/files.nsh"
    while IFS= read -r file; do
      printf 'File "%s"\n' "$out/$file" >>"$lists/files.nsh"
      printf 'Delete "$INSTDIR\\%s"\n' "${file//\//\\}" >>"$lists/unfiles.nsh"
    done < <(cd "$out" && find "${folder:-.}" -maxdepth 1 -type f -printf '%P\n' |
      sed "s|^|${folder:+$folder/}|" | sort)
  done < <(cd "$out" && { echo; find . -mindepth 1 -type d -printf '%P\n' | sort; })
  printf 'SetOutPath "$INSTDIR"\n' >>"$lists/files.nsh"
  while IFS= read -r folder; do
    printf 'RMDir "$INSTDIR\\%s"\n' "${folder//\//\\}" >>"$lists/unfiles.nsh"
  done < <(cd "$out" && find . -mindepth 1 -type d -printf '%P\n' | sort -r)
}

# $1 package folder, $2 version, $3 installer to write.
build_installer() {
  local out=$1 version=$2 installer=$3 lists
  lists=$(dirname "$installer")/installer-lists
  write_installer_file_lists "$out" "$lists"
  local size_kb
  size_kb=$(du -sk "$out" | cut -f1)
  makensis -V2 -INPUTCHARSET UTF8 \
    "-DVERSION=$version" "-DFILES_DIR=$lists" "-DOUT_FILE=$installer" \
    "-DICON=$root/client/resources/windows/velmorante.ico" "-DESTIMATED_KB=$size_kb" \
    "$root/packaging/windows/installer.nsi"
}
