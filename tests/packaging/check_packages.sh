#!/usr/bin/env bash
# Builds the Debian packages from an already built tree, unpacks them into a scratch root
# and checks them as a user and a developer would meet them: the files of each package,
# sonames and search paths, a program built with pkg-config against the installed
# library, the manual pages against --help, the bash completion, the desktop entry and
# AppStream validators, and lintian.
# usage: check_packages.sh BUILD_DIR SOURCE_DIR VERSION
# No pipefail: grep -q ends pipelines early, and the writer's SIGPIPE is no failure.
set -u
build=$1
tree=$2
here=$2/tests/packaging
version=$3

for tool in cpack dpkg-deb dpkg-architecture objdump readelf pkg-config cc c++ man lintian \
  appstreamcli desktop-file-validate bash blhc; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (scripts/setup installs it)"
    exit 77
  fi
done
completion_lib=/usr/share/bash-completion/bash_completion
[ -r $completion_lib ] || { echo "SKIP: bash-completion is missing"; exit 77; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
out=$scratch/out
root=$scratch/root
mkdir -p "$out" "$root"
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$ma

echo "== cpack"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi

# package: files it must hold (besides its copyright file and changelog)
declare -A holds=(
  [tarvo]="usr/bin/tarvo usr/share/applications/tarvo.desktop
    usr/share/metainfo/org.example.tarvo.metainfo.xml usr/share/icons/hicolor/48x48/apps/tarvo.png
    usr/share/icons/hicolor/256x256/apps/tarvo.png usr/share/man/man1/tarvo.1.gz"
  [tarvo-cli]="usr/bin/tarvo-cli usr/share/man/man1/tarvo-cli.1.gz
    usr/share/bash-completion/completions/tarvo-cli"
  [tarvo-devsim]="usr/bin/tarvo-devsim usr/share/man/man1/tarvo-devsim.1.gz"
  [tarvo-common]="$lib/tarvo/libtarvo-vdec.so.1 $lib/tarvo/libtarvo-vdec.so.1.0.0"
  [libvoxdec1]="$lib/libvoxdec.so.1 $lib/libvoxdec.so.1.0.0"
  [libvoxdec-dev]="$lib/libvoxdec.so usr/include/voxdec.h $lib/pkgconfig/voxdec.pc"
)
# package: what it must depend on
declare -A needs=(
  [tarvo]="libvoxdec1 (= $version)|tarvo-common (= $version)|libqt6widgets6"
  [tarvo-cli]="libvoxdec1 (= $version)|tarvo-common (= $version)|libc6"
  [tarvo-devsim]="libc6"
  [tarvo-common]="libc6"
  [libvoxdec1]="libc6"
  [libvoxdec-dev]="libvoxdec1 (= $version)"
)

echo "== packages and their files"
debs=()
for package in "${!holds[@]}"; do
  deb=$out/${package}_${version}_${arch}.deb
  if [ ! -f "$deb" ]; then
    fail "no package $package (have: $(cd "$out" && ls -- *.deb | tr '\n' ' '))"
    continue
  fi
  debs+=("$deb")
  listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
  for path in ${holds[$package]} usr/share/doc/$package/copyright usr/share/doc/$package/changelog.gz; do
    grep -qxF "$path" <<<"$listing" || fail "$package lacks $path"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  IFS='|' read -ra wanted <<<"${needs[$package]}"
  for want in "${wanted[@]}"; do
    [[ ", $depends," == *", $want"[\ ,]* ]] || fail "$package: Depends '$depends' lacks '$want'"
  done
  dpkg -x "$deb" "$root"
done
[ "$(ls "$out"/*.deb | wc -l)" -eq ${#holds[@]} ] ||
  fail "more packages than expected: $(cd "$out" && ls -- *.deb | tr '\n' ' ')"
# Each file lies in one package only (dpkg refuses two packages with the same file), the
# simulator in none of the user's.
shared=$(for deb in "${debs[@]}"; do dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}'; done | sort | uniq -d)
[ -z "$shared" ] || fail "files in more than one package: $shared"
for package in tarvo tarvo-cli; do
  dpkg-deb -c "$out/${package}_${version}_${arch}.deb" | grep -q 'tarvo-devsim' &&
    fail "$package holds the simulator"
done
zcat "$root/usr/share/doc/tarvo/changelog.gz" | head -1 | grep -qF "tarvo ($version)" ||
  fail "the changelog's latest entry is not version $version"
shlibs=$(dpkg-deb --ctrl-tarfile "$out/libvoxdec1_${version}_${arch}.deb" | tar -xOf - ./shlibs)
[ "$shlibs" = "libvoxdec 1 libvoxdec1 (>= $version)" ] || fail "libvoxdec1 shlibs: '$shlibs'"

# Together they install on this system: apt finds every dependency (a dry run).
if command -v apt-get >/dev/null; then
  apt-get install -s -q "${debs[@]}" >"$scratch/apt.log" 2>&1 ||
    fail "the packages do not install together: $(tail -5 "$scratch/apt.log")"
fi

echo "== sonames and search paths"
soname() { objdump -p "$1" | awk '$1 == "SONAME" {print $2}'; }
[ "$(soname "$root/$lib/libvoxdec.so.1")" = libvoxdec.so.1 ] || fail "libvoxdec soname: $(soname "$root/$lib/libvoxdec.so.1")"
[ "$(soname "$root/$lib/tarvo/libtarvo-vdec.so.1")" = libtarvo-vdec.so.1 ] || fail "libtarvo-vdec soname"
[ "$(readlink "$root/$lib/libvoxdec.so")" = libvoxdec.so.1 ] || fail "libvoxdec.so does not point at libvoxdec.so.1"
exports=$(objdump -T "$root/$lib/libvoxdec.so.1" | awk '$2 == "g" && $4 == ".text" {print $NF}' | sort | tr '\n' ' ')
[ "$exports" = "ADEC_Cleanup ADEC_Close ADEC_Decode ADEC_Init ADEC_Open " ] || fail "libvoxdec exports: $exports"
symbols=$(dpkg-deb --ctrl-tarfile "$out/libvoxdec1_${version}_${arch}.deb" | tar -xOf - ./symbols |
  awk '$1 ~ /@Base$/ {sub(/@Base/, "", $1); print $1}' | sort | tr '\n' ' ')
[ "$symbols" = "$exports" ] || fail "libvoxdec1 symbols file '$symbols', library exports '$exports'"
for program in tarvo tarvo-cli; do
  dyn=$(objdump -p "$root/usr/bin/$program")
  for needed in libvoxdec.so.1 libtarvo-vdec.so.1; do
    grep -qE "NEEDED +$needed\$" <<<"$dyn" || fail "$program does not need $needed"
  done
  grep -qE "RUNPATH +\\\$ORIGIN/\.\./lib/$ma/tarvo(:|\$)" <<<"$dyn" || fail "$program: RUNPATH $(grep RUNPATH <<<"$dyn")"
  # Unpacked elsewhere, the program still finds its own libraries beside it.
  for library in libvoxdec.so.1 libtarvo-vdec.so.1; do
    ldd "$root/usr/bin/$program" | grep -qF "$library => $root/" || fail "$program finds $library outside the package: $(ldd "$root/usr/bin/$program" | grep "$library")"
  done
done

echo "== a program built with pkg-config against the installed library"
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/$lib/pkgconfig
[ "$(pkg-config --modversion voxdec)" = 1.0.0 ] || fail "voxdec.pc version $(pkg-config --modversion voxdec)"
flags=$(pkg-config --cflags --libs voxdec) || fail "pkg-config voxdec"
if cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$scratch/client" "$here/voxdec_client.c" $flags &&
  c++ -Wall -Wextra -Werror -x c++ -o "$scratch/client++" "$here/voxdec_client.c" $flags; then
  LD_LIBRARY_PATH=$root/$lib "$scratch/client" || fail "the C client ended with $?"
  LD_LIBRARY_PATH=$root/$lib "$scratch/client++" >/dev/null || fail "the C++ client ended with $?"
  LD_LIBRARY_PATH=$root/$lib ldd "$scratch/client" | grep -qF "libvoxdec.so.1 => $root/" || fail "client not linked to the installed libvoxdec.so.1"
else
  fail "building against the installed voxdec.h and voxdec.pc"
fi
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR

echo "== manual pages against --help"
page_text() {  # wide enough that no option is broken across lines
  MANWIDTH=400 man --warnings -E ascii -l "$root/usr/share/man/man1/$1.1.gz" 2>"$scratch/man.err"
}
for program in tarvo tarvo-cli tarvo-devsim; do
  page=$(page_text "$program")
  [ -s "$scratch/man.err" ] && fail "$program(1) renders with warnings: $(cat "$scratch/man.err")"
  grep -q "^NAME" <<<"$page" || fail "$program(1) does not render"
  help=$("$root/usr/bin/$program" --help) || fail "$program --help ended with $?"
  for option in $(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u); do
    grep -qE -- "(^|[^a-z0-9-])$option([^a-z0-9-]|\$)" <<<"$page" || fail "$program(1) lacks $option, which --help lists: describe it in packaging/man/$program.1"
  done
done
cli_help=$("$root/usr/bin/tarvo-cli" --help)
cli_page=$(page_text tarvo-cli)
help_codes=$(sed -n '/^Exit codes:/,/^$/p' <<<"$cli_help" | awk '$1 ~ /^[0-9]+$/ {print $1}' | tr '\n' ' ')
page_codes=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$cli_page" | awk '$1 ~ /^[0-9]+$/ {print $1}' | tr '\n' ' ')
[ "$help_codes" = "0 1 2 3 " ] || fail "tarvo-cli --help exit codes: '$help_codes'"
[ "$page_codes" = "$help_codes" ] || fail "tarvo-cli(1) exit codes '$page_codes', --help '$help_codes'"
for source in TARVO_PASSWORD --password-file prompt; do
  grep -q -- "$source" <<<"$cli_help" || fail "tarvo-cli --help does not name the password source $source"
  sed -n '/^PASSWORD/,/^[A-Z]/p' <<<"$cli_page" | grep -q -- "$source" ||
    fail "tarvo-cli(1) PASSWORD does not name $source"
done

echo "== bash completion"
mkdir -p "$scratch/files"
touch "$scratch/files/shot.png" "$scratch/files/sound.wav" "$scratch/files/notes.txt"
complete_line() {  # complete_line "LINE": what Tab at the end of LINE offers
  (cd "$scratch/files" && PATH=$root/usr/bin:$PATH bash --norc --noprofile -c '
    source "$1"; source "$2"
    COMP_LINE=$3; COMP_POINT=${#COMP_LINE}
    # readline splits at blanks and makes "=" a word of its own
    read -ra COMP_WORDS <<<"${COMP_LINE//=/ = }"
    [[ $COMP_LINE == *" " || $COMP_LINE == *"=" ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tarvo_cli tarvo-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ \
    $completion_lib "$root/usr/share/bash-completion/completions/tarvo-cli" "$1")
}
directions="down focus-far focus-near iris-close iris-open left right up zoom-in zoom-out "
while IFS='|' read -r line want; do
  got=$(complete_line "$line")
  [ "$got" = "$want" ] || fail "completing '$line': '$got', want '$want'"
done <<EOF
tarvo-cli |info play ptz watch 
tarvo-cli --host 192.0.2.1 --user admin w|watch 
tarvo-cli --port=37777 p|play ptz 
tarvo-cli --host 192.0.2.1 ptz --channel 1 |$directions
tarvo-cli ptz --channel=1 zoom-|zoom-in zoom-out 
tarvo-cli ptz up |
tarvo-cli watch --channel |
tarvo-cli watch --sn|--snapshot 
tarvo-cli watch --snapshot |shot.png 
tarvo-cli watch --wav=|sound.wav 
tarvo-cli play |notes.txt shot.png sound.wav 
EOF
for word in $(sed 's/ /\n/g' <<<"$directions"); do
  grep -q -- "$word" <<<"$cli_help" || fail "--help does not list the direction $word"
done
all_options=$(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$cli_help" | sort -u | tr '\n' ' ')
offered=$(complete_line "tarvo-cli watch --")
for option in $all_options; do
  [[ " $offered" == *" $option "* ]] || fail "completion does not offer $option"
done

echo "== desktop entry and AppStream metadata"
desktop-file-validate "$root/usr/share/applications/tarvo.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.tarvo.metainfo.xml" ||
  fail "appstreamcli validate"

echo "== licence"
# The programs under the GPL 2 or later, Voxdec under the LGPL 2.1 or later, with the texts
# Debian ships in the tree, and every package saying the same.
cmp -s "$tree/COPYING" /usr/share/common-licenses/GPL-2 || fail "COPYING is not the GPL version 2"
cmp -s "$tree/COPYING.LIB" /usr/share/common-licenses/LGPL-2.1 || fail "COPYING.LIB is not the LGPL version 2.1"
for id in GPL-2.0-or-later LGPL-2.1-or-later; do
  grep -q "$id" "$tree/LICENSE" || fail "LICENSE does not name $id"
done
# "pattern licence" of each Files paragraph of a machine-readable copyright file
files_licences() {
  awk '/^Files:/ {files = $2; next} /^License:/ && files != "" {print files, $2; files = ""}' "$1"
}
for package in "${!holds[@]}"; do
  copyright=$root/usr/share/doc/$package/copyright
  [ -f "$copyright" ] || continue
  got=$(files_licences "$copyright" | tr '\n' ';')
  [ "$got" = "* GPL-2+;voxdec/* LGPL-2.1+;" ] || fail "$package copyright: '$got'"
  for text in common-licenses/GPL-2 common-licenses/LGPL-2.1; do
    grep -q "/usr/share/$text\"" "$copyright" || fail "$package copyright does not point at /usr/share/$text"
  done
  grep -qi "all rights reserved" "$copyright" && fail "$package copyright still reserves all rights"
done
grep -q "<project_license>GPL-2.0-or-later</project_license>" \
  "$root/usr/share/metainfo/org.example.tarvo.metainfo.xml" || fail "metainfo project_license"
head -1 "$root/usr/include/voxdec.h" | grep -q "SPDX-License-Identifier: LGPL-2.1-or-later" ||
  fail "voxdec.h does not say its licence"

echo "== hardening"
# The commands that built what is packaged, read by blhc as it reads a Debian build log:
# fortification, stack protector, format checks, read-only relocations bound at load time.
if [ -f "$build/build.ninja" ]; then
  targets=$(ninja -C "$build" -t targets all | sed -n 's/^\(tarvo\|tarvo-cli\|tarvo-devsim\|voxdec\|tarvo_vdec\): .*/\1/p')
  { echo "dpkg-buildpackage: info: host architecture $arch"
    # shellcheck disable=SC2086
    ninja -C "$build" -t commands $targets; } >"$scratch/build.log"
  blhc --debian --bindnow --line-numbers "$scratch/build.log" >"$scratch/blhc.log" 2>&1 ||
    fail "blhc: $(head -5 "$scratch/blhc.log")"
else
  echo "note: blhc reads Ninja's commands; this build tree has none"
fi
# And the packaged binaries themselves: position-independent, RELRO, bound now, with the
# stack protector and the fortified functions in use.
for elf in usr/bin/tarvo usr/bin/tarvo-cli usr/bin/tarvo-devsim $lib/libvoxdec.so.1 $lib/tarvo/libtarvo-vdec.so.1; do
  headers=$(readelf -lWd "$root/$elf" 2>/dev/null)
  readelf -h "$root/$elf" | grep -q 'Type: *DYN' || fail "$elf is not position-independent"
  grep -q GNU_RELRO <<<"$headers" || fail "$elf has no RELRO segment"
  grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$headers" || fail "$elf is not bound at load time"
done
for elf in usr/bin/tarvo usr/bin/tarvo-cli usr/bin/tarvo-devsim; do
  symbols=$(objdump -T "$root/$elf")
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$elf: no stack protector"
  grep -E '__[a-z0-9_]+_chk' <<<"$symbols" | grep -qv __stack_chk_fail || fail "$elf: no fortified functions"
done
# lintian's hardening tags, informational ones included.
lintian -I --tags hardening-no-fortify-functions,hardening-no-relro,hardening-no-bindnow,hardening-no-pie \
  "${debs[@]}" 2>&1 | grep -v 'root privileges is not recommended' >"$scratch/lintian-hardening.log"
[ -s "$scratch/lintian-hardening.log" ] && fail "lintian: $(cat "$scratch/lintian-hardening.log")"

echo "== lintian"
lintian --fail-on error,warning "${debs[@]}" 2>&1 | grep -v 'root privileges is not recommended'
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all packaging checks passed"
