# bash completion for certcheck-report
# Self-contained: works with or without the bash-completion package.

# Files for --ca, --cert, --key and --pass-file: certificate and key files and
# directories first; any file once none of those matches what has been typed.
_certcheck_report_files()
{
    local cur=$1 entry found
    local -a all=() preferred=()
    while IFS= read -r entry; do
        all+=("$entry")
        case $entry in
            *.pem | *.crt | *.cer | *.key | *.der | *.p7b | *.p7c) preferred+=("$entry") ;;
            *) [[ -d $entry ]] && preferred+=("$entry") ;;
        esac
    done < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
    for entry in "${preferred[@]}"; do
        [[ -d $entry ]] || found=1
    done
    if [[ -n ${found-} ]]; then
        COMPREPLY=("${preferred[@]}")
    else
        COMPREPLY=("${all[@]}")
    fi
}

_certcheck_report()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    local value=
    COMPREPLY=()
    # "=" breaks words for bash: --ca=FILE arrives as "--ca" "=" "FILE".
    if [[ $cur == = ]]; then
        cur= value=1
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD-2]} value=1
    fi

    case $prev in
        --ca | --cert | --key)
            _certcheck_report_files "$cur"
            return
            ;;
        --pass-file | --batch | --output | --crl | --ocsp)
            # Any file holds a pass phrase or a manifest ("-" is standard
            # input), or takes a report.
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --ct-log-list)
            # The log list is JSON, whatever its name.
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --ca-store)
            # A bundle file or a directory of them.
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --nginx|--apache|--apache-envvars|--haproxy)
            # A server's configuration, of any name.
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --kubernetes)
            # A dump of any name, JSON or YAML ("-" is standard input).
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --scan)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        --profile)
            COMPREPLY=($(compgen -W "default web" -- "$cur"))
            return
            ;;
        --format)
            COMPREPLY=($(compgen -W "json text prometheus junit nagios html" -- "$cur"))
            return
            ;;
        --color)
            COMPREPLY=($(compgen -W "auto always never" -- "$cur"))
            return
            ;;
        --pass-fd | --host | --margin-days | --warn-days | --renew-at | --jobs)
            return
            ;;
    esac

    [[ -n $value ]] && return
    # After "--" no option is taken, and nothing else either.
    local word
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        [[ $word == -- ]] && return
    done
    local options="--ca --ca-store --cert --key --pass-file --pass-fd --host --crl --ocsp --margin-days --warn-days --renew-at --profile --ct-log-list --format --output --color --batch --scan --nginx --apache --apache-envvars --haproxy --kubernetes --jobs --verbose --progress --no-progress --help --version"
    if [[ -z $cur || $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
} &&
    complete -F _certcheck_report certcheck-report
