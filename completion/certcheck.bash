# bash completion for certcheck
# Self-contained: works with or without the bash-completion package.

# Files for -ca, -cert and -key: certificate and key files and directories
# first; any file once none of those matches what has been typed.
_certcheck_files()
{
    local cur=$1 entry
    local -a all=() preferred=()
    while IFS= read -r entry; do
        all+=("$entry")
        case $entry in
            *.pem | *.crt | *.cer | *.key) preferred+=("$entry") ;;
            *) [[ -d $entry ]] && preferred+=("$entry") ;;
        esac
    done < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
    local found
    for entry in "${preferred[@]}"; do
        [[ -d $entry ]] || found=1
    done
    if [[ -n ${found-} ]]; then
        COMPREPLY=("${preferred[@]}")
    else
        COMPREPLY=("${all[@]}")
    fi
}

_certcheck()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    local value=
    COMPREPLY=()
    # "=" breaks words for bash: -ca=FILE arrives as "-ca" "=" "FILE".
    if [[ $cur == = ]]; then
        cur= value=1
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD-2]} value=1
    fi

    case $prev in
        -ca | --ca | -cert | --cert | -key | --key)
            _certcheck_files "$cur"
            return
            ;;
        -pass | --pass | -host | --host)
            return
            ;;
    esac

    [[ -n $value ]] && return
    local options="-ca -cert -key -pass -host -debug -h -help"
    if [[ $cur == --* ]]; then
        options=${options//-/--}
    fi
    if [[ -z $cur || $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
} &&
    complete -F _certcheck certcheck
