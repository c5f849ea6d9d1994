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

step "desktop-file-validate"
out=$(desktop-file-validate "$root"/usr/share/applications/*.desktop 2>&1)
[ -z "$out" ] && echo "(no output)" || fail "desktop-file-validate: $out"

step "man pages: groff -ww -z and man -l"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    out=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 2>&1)
    out+=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
    [ -z "$out" ] && echo "$(basename "$page"): no warnings" || fail "$(basename "$page"): $out"
done

step "completion: bash -n"
for script in "$root"/usr/share/bash-completion/completions/*; do
    bash -n "$script" && echo "$(basename "$script"): ok" || fail "bash -n $script"
done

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
