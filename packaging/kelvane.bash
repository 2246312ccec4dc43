# Bash completion for the Kelvane support programs on PATH. Installed once
# under each program's name, so that bash-completion finds it by whichever
# is completed first; every program is registered at once.

# Files whose names end in one of the given extensions, and directories to
# walk into.
_kelvane_files()
{
    local cur=$1; shift
    local ext IFS=$'\n'
    COMPREPLY=()
    for ext in "$@"; do
        COMPREPLY+=($(compgen -f -X "!*.$ext" -- "$cur"))
    done
    COMPREPLY+=($(compgen -d -S / -- "$cur"))
    compopt -o nospace -o filenames 2>/dev/null
}

_kelvane_dirs()
{
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$1"))
    compopt -o filenames 2>/dev/null
}

_kelvane()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local program=${COMP_WORDS[0]##*/}
    case "$program:$prev" in
    kvdp:-f | kvplottops:-f) _kelvane_files "$cur" plt PLT; return ;;
    kvplottops:-p) COMPREPLY=($(compgen -W "letter a4" -- "$cur")); return ;;
    kvps:-f | kvpjet:-f | kvpictopnm:-f) _kelvane_files "$cur" pic PIC; return ;;
    kvpjet:-n) COMPREPLY=($(compgen -W "2 3 4" -- "$cur")); return ;;
    kvpjet:-t | kvinstall:-d) _kelvane_dirs "$cur"; return ;;
    kvdp:-v | kvplottops:-v | kvpjet:-v) COMPREPLY=($(compgen -W "0 1 2" -- "$cur")); return ;;
    kvpictopnm:-maxval) COMPREPLY=($(compgen -W "255 1000 65535" -- "$cur")); return ;;
    esac
    local options
    case $program in
    kvdp) options="-f -v" ;;
    kvplottops) options="-f -p -v" ;;
    kvps) options="-f" ;;
    kvpjet) options="-f -n -t -v" ;;
    kvpictopnm) options="-f -maxval -plain" ;;
    pnmtokvpic) options="-float" ;;
    kvinstall) options="-d" ;;
    doscmd) options="/C" ;;
    esac
    if [[ $cur == -* || $cur == /* && $program == doscmd ]]; then
        COMPREPLY=($(compgen -W "$options --help --version" -- "$cur"))
    elif [[ $program == pnmtokvpic ]]; then
        _kelvane_files "$cur" pnm ppm pgm pbm pam
    elif [[ $program == kvinstall ]]; then
        _kelvane_dirs "$cur"
    else
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
}

complete -F _kelvane kvdp kvplottops kvps kvpjet kvpictopnm pnmtokvpic kvinstall doscmd
