# bash completion for quillmark-cli                                     -*- shell-script -*-

_quillmark_cli() {
    local cur prev words cword
    _init_completion || return

    local pictures='@(bmp|jpg|jpeg|gif|png|webp|heic|heif|tif|tiff)'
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
        --save-as)
            COMPREPLY=($(compgen -W 'bmp png' -- "$cur"))
            return
            ;;
    esac

    local options
    case ${words[1]} in
        hide) options='--text-file --attach --passphrase-file --strong --save-as --delete-source --yes --help' ;;
        read) options='--passphrase-file --out-dir --text-out --yes --help' ;;
        erase)
            options='--help'
            pictures='@(bmp|png)'
            ;;
        info) options='--help' ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        # _filedir knows only all-lower and all-upper extensions; Photo.Jpg is a picture too.
        local nocase
        nocase=$(shopt -p nocasematch)
        shopt -s nocasematch
        _filedir "$pictures"
        $nocase
    fi
} &&
    complete -F _quillmark_cli quillmark-cli

# ex: filetype=sh
