#!/usr/bin/env bash
# Fails when a source file includes a header it may not: a lower part of
# the server including a higher one, a Windows header outside the Windows
# halves, or Tcl's and Expat's headers in a header whose API is not theirs.
# Usage: check-includes.sh [source root]
set -uo pipefail
top=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$top" || exit 2

# The parts from the bottom up: a file may include its own part and the
# parts below it. The Tcl wrappers sit below the kernel and use only its
# logging; the kernel stands on them.
layers=(tcl/wrap kernel platform/win32 ns services hotline commands tcl
        textservices directory gui app)

# Sets layer to the part's place in the list (no subshell: this runs for
# every include of the tree).
layer_of() {
    local path=$1 i
    for i in "${!layers[@]}"; do
        case "$path" in "${layers[$i]}"/*) layer=$i; return;; esac
    done
    case "$path" in launcher/*) layer=launcher; return;; tools/*) layer=tools; return;; esac
    layer=none
}

allowed_project_include() {
    local file=$1 header=$2 from to
    layer_of "$file"; from=$layer
    layer_of "$header"; to=$layer
    [ "$to" = none ] && return 0           # not one of the parts (tests' own)
    [ "$from" = launcher ] && { [ "$to" = launcher ]; return; }
    [ "$to" = launcher ] && return 1
    # The tools stand beside the server, on the tests' helpers alone.
    [ "$from" = tools ] && { [ "$to" = tools ]; return; }
    [ "$to" = tools ] && return 1
    # The kernel stands on the wrappers; the wrappers log through the kernel.
    [ "$from" = 1 ] && [ "$to" = 0 ] && return 0
    if [ "$from" = 0 ]; then
        case "$header" in tcl/wrap/*|kernel/log/*) return 0;; *) return 1;; esac
    fi
    # "tcl/wrap/x" is layer 0 though it lies under tcl/: order by the match.
    [ "$to" -le "$from" ]
}

windows_place() {
    case "$1" in
        platform/win32/*|ns/win32/*|gui/*|app/*|launcher/*|tools/*) return 0;;
    esac
    return 1
}

windows_header='^(windows|winsock2?|ws2tcpip|ws2def|mswsock|shlobj|shlwapi|shellapi|shobjidl|objbase|objidl|ole2|oleauto|commctrl|commdlg|richedit|winreg|winuser|winbase|windef|winnt|wininet|winerror|tlhelp32|psapi|iphlpapi|lmcons|lmerr|mmsystem|intshcut|exdisp|comdef|unknwn|wtypes|guiddef|propidl|oaidl)\.h$'

failures=0
report() { echo "$1: $2"; failures=$((failures + 1)); }

files=()
while IFS= read -r f; do [ -f "$f" ] && files+=("$f"); done < <(
    git ls-files -co --exclude-standard -- '*.h' '*.cpp' '*.hpp' '*.cc' | grep -v -e '^tests/' -e '^bench/')

# One grep for the whole tree: "file:line:text" per include.
while IFS= read -r line; do
    file=${line%%:*}
    rest=${line#*:}
    number=${rest%%:*}
    text=${rest#*:}
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
        header=${BASH_REMATCH[1]}
        allowed_project_include "$file" "$header" ||
            report "$file:$number" "may not include \"$header\""
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
        header=${BASH_REMATCH[1]}
        lower=${header,,}
        if [[ $lower =~ $windows_header ]] && ! windows_place "$file"; then
            report "$file:$number" "a Windows header <$header> outside the Windows halves"
        fi
        if [[ $file == *.h ]]; then
            case "$lower" in
                tcl.h)
                    case "$file" in tcl/*|platform/win32/KernelWin32.h) ;;
                        *) report "$file:$number" "<tcl.h> in a header whose API is not Tcl's";; esac;;
                expat.h)
                    report "$file:$number" "<expat.h> in a header: keep it in the XML layer's sources";;
            esac
        fi
    fi
done < <([ ${#files[@]} -gt 0 ] && grep -Hn '#[[:space:]]*include' "${files[@]}")

if [ "$failures" -gt 0 ]; then
    echo "include rules: $failures violation(s)"
    exit 1
fi
echo "include rules: every include allowed"
