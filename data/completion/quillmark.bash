# bash completion for quillmark                                         -*- shell-script -*-

_quillmark() {
    local cur prev words cword
    _init_completion || return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
    elif ((cword == 1)); then
        _filedir '@(bmp|jpg|jpeg|gif)'
    fi
} &&
    complete -F _quillmark quillmark

# ex: filetype=sh
