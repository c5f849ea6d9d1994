# bash completion for quillmark-cli                                     -*- shell-script -*-

_quillmark_cli() {
    local cur prev words cword
    _init_completion || return

    local pictures='@(bmp|jpg|jpeg|gif)'
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'hide read erase info --help --version' -- "$cur"))
        return
    fi

    case $prev in
        --text-file | --attach | --passphrase-file | --text-out)
            _filedir
            return
            ;;
        --out-dir)
            _filedir -d
            return
            ;;
    esac

    local options
    case ${words[1]} in
        hide) options='--text-file --attach --passphrase-file --strong --delete-source --yes --help' ;;
        read) options='--passphrase-file --out-dir --text-out --yes --help' ;;
        erase)
            options='--help'
            pictures='bmp'
            ;;
        info) options='--help' ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        _filedir "$pictures"
    fi
} &&
    complete -F _quillmark_cli quillmark-cli

# ex: filetype=sh
