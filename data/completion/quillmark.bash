# bash completion for quillmark                                         -*- shell-script -*-

_quillmark() {
    local cur prev words cword
    _init_completion || return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
    elif ((cword == 1)); then
        # _filedir knows only all-lower and all-upper extensions; Photo.Jpg is a picture too.
        local nocase
        nocase=$(shopt -p nocasematch)
        shopt -s nocasematch
        _filedir '@(bmp|jpg|jpeg|gif|png|webp|heic|heif|tif|tiff)'
        $nocase
    fi
} &&
    complete -F _quillmark quillmark

# ex: filetype=sh
