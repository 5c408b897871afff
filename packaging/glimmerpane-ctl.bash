# Bash completion for glimmerpane-ctl: its commands and options, and the port names of the program it
# would talk to (asked of that program, when one is attached at the endpoint on the command line or the
# default one).

# The ports of the attached program, one a line; nothing when none answers within half a second. Reads the
# caller's `words` and `cword` for --endpoint and --server-key.
_glimmerpane_ctl_ports() {
    local link=() i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            --endpoint | --server-key) link+=("${words[i]}" "${words[i + 1]}") ;;
        esac
    done
    "${words[0]}" "${link[@]}" --timeout 0.5 ports 2>/dev/null | awk 'NR > 1 { print $1 }'
}

# The shell replaces only the part of a port name after its colon: the completions lose what comes before.
# Reads the caller's `cur` and changes its COMPREPLY.
_glimmerpane_ctl_ltrim_colon() {
    if [[ "$cur" == *:* && "$COMP_WORDBREAKS" == *:* ]]; then
        local prefix="${cur%"${cur##*:}"}" i
        for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]="${COMPREPLY[i]#"$prefix"}"; done
    fi
}

_glimmerpane_ctl() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n : || return
    else
        # Without bash-completion: the words as the shell splits them at blanks only (COMP_WORDS splits
        # port names at their colon).
        read -ra words <<<"${COMP_LINE:0:COMP_POINT}"
        [[ "${COMP_LINE:0:COMP_POINT}" == *[[:blank:]] ]] && words+=("")
        cword=$((${#words[@]} - 1))
        cur="${words[cword]}"
        prev="${words[cword - 1]}"
    fi

    local commands="run ports get set fire pause resume stop resources watch endpoint keygen"
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
            --endpoint | --server-key | --timeout) ((i++)) ;;
            -*) ;;
            *)
                command="${words[i]}"
                break
                ;;
        esac
    done

    case "$prev" in
        --endpoint | --timeout | --duration | --name | --groups | --size | --device) return ;;
        --server-key | --program | keygen)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --set)
            COMPREPLY=($(compgen -S = -W "$(_glimmerpane_ctl_ports)" -- "$cur"))
            compopt -o nospace 2>/dev/null
            _glimmerpane_ctl_ltrim_colon
            return
            ;;
    esac

    if [[ -z "$command" ]]; then
        if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "--endpoint --server-key --timeout --help" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    local options="" wantsPort=""
    case "$command" in
        run) options="--set --device --size --name --groups --watch --events --pause --tcp --duration --program" ;;
        ports | resources) options="--json" ;;
        get)
            options="--json --interprocess"
            wantsPort=once
            ;;
        set | fire) wantsPort=once ;;
        watch)
            options="--events --duration"
            wantsPort=many
            ;;
    esac
    if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # The port is the first word after the command (any number of them for watch).
    local after=0
    for ((i = i + 1; i < cword; i++)); do
        [[ "${words[i]}" == -* ]] || ((after++))
    done
    if [[ "$wantsPort" == many || ("$wantsPort" == once && $after -eq 0) ]]; then
        COMPREPLY=($(compgen -W "$(_glimmerpane_ctl_ports)" -- "$cur"))
        _glimmerpane_ctl_ltrim_colon
    fi
}

complete -F _glimmerpane_ctl glimmerpane-ctl
