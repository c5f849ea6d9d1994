#!/usr/bin/env bash
# Checks a built quillmark .deb with the tools each part's ecosystem uses: lintian for the package,
# appstreamcli for the metadata, desktop-file-validate for the desktop entry, groff and man for the
# man pages, bash for the completion; then that every place showing the version agrees.
set -uo pipefail
deb=${1:?usage: check.sh PACKAGE.deb}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root" || exit 1
version=$(dpkg-deb -f "$deb" Version)
failed=0
step() { printf '\n== %s\n' "$*"; }
fail() {
    echo "FAILED: $*"
    failed=1
}

step "lintian $(basename "$deb")"
lintian --fail-on error,warning --display-info "$deb" || fail "lintian"

step "appstreamcli validate"
# Offline: the homepage and screenshot addresses are not fetched, only their form is checked.
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
# The tree too: the metadata's desktop entry and icon are where it says.
appstreamcli validate-tree --no-net --pedantic "$root" || fail "appstreamcli validate-tree"

step "desktop-file-validate"
out=$(desktop-file-validate "$root"/usr/share/applications/*.desktop 2>&1)
[ -z "$out" ] && echo "(no output)" || fail "desktop-file-validate: $out"

step "man pages: groff -ww -z and man -l"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    out=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 2>&1)
    out+=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
    [ -z "$out" ] && echo "$(basename "$page"): no warnings" || fail "$(basename "$page"): $out"
done

step "completion: bash and zsh"
for script in "$root"/usr/share/bash-completion/completions/*; do
    bash -n "$script" && echo "$(basename "$script"): syntax ok" || fail "bash -n $script"
done
for script in "$root"/usr/share/zsh/vendor-completions/*; do
    zsh -n "$script" && echo "$(basename "$script"): syntax ok" || fail "zsh -n $script"
done
# What Tab offers, in a folder of a few pictures and other files.
pictures=$(mktemp -d)
mkdir "$pictures/dir" && touch "$pictures"/{x.bmp,a.jpg,c.GIF,d.Png,e.heic,b.txt}
completions=$(cd "$pictures" && LC_ALL=C bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"/quillmark-cli && source "$1"/quillmark
    offer() {
        local f=$1; shift
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; COMPREPLY=()
        $f
        echo "$* => $(printf "%s\n" "${COMPREPLY[@]}" | sort | xargs)"
    }
    offer _quillmark_cli quillmark-cli ""
    offer _quillmark_cli quillmark-cli hide ""
    offer _quillmark_cli quillmark-cli hide x.bmp --
    offer _quillmark_cli quillmark-cli read x.bmp --
    offer _quillmark_cli quillmark-cli erase ""
    offer _quillmark_cli quillmark-cli hide x.bmp --attach ""
    offer _quillmark_cli quillmark-cli hide x.bmp --save-as ""
    offer _quillmark_cli quillmark-cli read x.bmp --out-dir ""
    offer _quillmark quillmark ""
    offer _quillmark quillmark --
' _ "$root"/usr/share/bash-completion/completions 2>&1)
rm -rf "$pictures"
expected='quillmark-cli  => --help --version erase hide info read
quillmark-cli hide  => a.jpg c.GIF d.Png dir e.heic x.bmp
quillmark-cli hide x.bmp -- => --attach --delete-source --help --passphrase-file --save-as --strong --text-file --yes
quillmark-cli read x.bmp -- => --help --out-dir --passphrase-file --text-out --yes
quillmark-cli erase  => d.Png dir x.bmp
quillmark-cli hide x.bmp --attach  => a.jpg b.txt c.GIF d.Png dir e.heic x.bmp
quillmark-cli hide x.bmp --save-as  => bmp png
quillmark-cli read x.bmp --out-dir  => dir
quillmark  => a.jpg c.GIF d.Png dir e.heic x.bmp
quillmark -- => --help --version'
echo "$completions"
[ "$completions" == "$expected" ] || fail "completion offers differ from: $expected"

step "versions (package $version)"
shown=(
    "quillmark-cli --version: $("$root"/usr/bin/quillmark-cli --version)"
    "quillmark --version: $("$root"/usr/bin/quillmark --version)"
    "metainfo: $(grep -o '<release version="[^"]*"' "$root"/usr/share/metainfo/*.metainfo.xml)"
)
for page in "$root"/usr/share/man/man1/*.1.gz; do shown+=("$(basename "$page"): $(zcat "$page" | grep '^\.TH')"); done
for line in "${shown[@]}"; do
    echo "$line"
    [[ $line == *"$version"* ]] || fail "version $version not shown by: $line"
done

[ $failed -eq 0 ] && printf '\nAll packaging checks passed.\n'
exit $failed
