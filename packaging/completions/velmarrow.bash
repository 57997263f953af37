# bash completion for velmarrow: its commands, each command's options, and
# bitmap and PNG file names (with folders to go into) for the picture.
_velmarrow()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W 'hide read --help --version' -- "$cur"))
        return
    fi
    case $prev in
    --from | --append | --password-file)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --format)
        COMPREPLY=($(compgen -W 'bmp png' -- "$cur"))
        return
        ;;
    --message)
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        case ${COMP_WORDS[1]} in
        hide)
            COMPREPLY=($(compgen -W '--message --from --password-stdin --password-file --format --help' -- "$cur"))
            ;;
        read)
            COMPREPLY=($(compgen -W '--password-stdin --password-file --append --help' -- "$cur"))
            ;;
        esac
        return
    fi
    compopt -o filenames 2>/dev/null
    local name
    while IFS= read -r name; do
        if [[ -d $name ]]; then
            COMPREPLY+=("$name")
            continue
        fi
        case ${name,,} in
        *.bmp | *.png) COMPREPLY+=("$name") ;;
        esac
    done < <(compgen -f -- "$cur")
}
complete -F _velmarrow velmarrow
