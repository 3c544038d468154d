# bash completion for molvar_bsl_cli: its commands, each command's options,
# serial ports after --port (devices, by-id names, VID:PID:SERIAL), speeds after
# --baud, the words of --family, --chip, --wiring, --entry, --verify, --format
# and --lang, files elsewhere.
#
# Commands and options are read from the program's own help, so this file
# never falls behind the program: the overview lists the commands under
# "Commands:", each command's help lists its options under "Options:"
# ("  -o, --output OUT   ...").

# The options of command $2 of program $1, as its help lists them.
_molvar_bsl_cli_options()
{
    "$1" "$2" --help 2>/dev/null | sed -n '/^Options:/,$p' |
        sed -n 's/^  \(-[a-z]\), \(--[a-z-]*\).*/\1 \2/p; s/^  \(--[a-z-]*\).*/\1/p'
}

_molvar_bsl_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD-1]}
    # A VID:PID:SERIAL is one word, although bash breaks words at ":".
    if declare -F _get_comp_words_by_ref >/dev/null; then
        _get_comp_words_by_ref -n : cur prev
    fi
    local prog=${COMP_WORDS[0]}
    COMPREPLY=()

    if [ "$COMP_CWORD" -eq 1 ]; then
        local commands
        commands=$("$prog" --help 2>/dev/null | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')
        COMPREPLY=($(compgen -W "$commands help --help --version" -- "$cur"))
        return 0
    fi

    local command=${COMP_WORDS[1]}
    if [ "$command" = db ] && [ "$COMP_CWORD" -eq 2 ] && [[ "$cur" != -* ]]; then
        COMPREPLY=($(compgen -W "sync boards summary" -- "$cur"))
        return 0
    fi
    if [ "$command" = help ]; then
        [ "$COMP_CWORD" -eq 2 ] &&
            COMPREPLY=($(compgen -W "$("$prog" --help 2>/dev/null |
                sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')" -- "$cur"))
        return 0
    fi

    case "$prev" in
    --port)
        local ports
        # The devices the program lists, the by-id names of each and the
        # VID:PID:SERIAL that finds an adapter wherever it is plugged in.
        ports=$("$prog" ports 2>/dev/null |
            sed -n 's/^\([^ ][^ ]*\).*/\1/p; s/^  \(\/[^ ]*\)$/\1/p; s/^  --port \([^ ]*\)$/\1/p')
        COMPREPLY=($(compgen -W "$ports" -- "$cur"))
        declare -F __ltrim_colon_completions >/dev/null && __ltrim_colon_completions "$cur"
        # A device path typed by hand.
        [[ "$cur" == /* ]] && COMPREPLY+=($(compgen -f -- "$cur"))
        return 0
        ;;
    --baud)
        COMPREPLY=($(compgen -W "9600 19200 38400 57600 115200" -- "$cur"))
        return 0
        ;;
    --family)
        COMPREPLY=($(compgen -W "rom 5xx auto" -- "$cur"))
        return 0
        ;;
    --verify)
        COMPREPLY=($(compgen -W "crc readback" -- "$cur"))
        return 0
        ;;
    --lang)
        COMPREPLY=($(compgen -W "en ru" -- "$cur"))
        return 0
        ;;
    --chip)
        COMPREPLY=($(compgen -W "auto f1xx f2xx f4xx f5xx f543x fr5xx fr2xx" -- "$cur"))
        return 0
        ;;
    --wiring)
        COMPREPLY=($(compgen -W "plain usb-serial max232 reference" -- "$cur"))
        return 0
        ;;
    --entry)
        # Or a board's own steps, quoted: 'R0 T1 T0 T1 T0 T1 R1 T0'.
        COMPREPLY=($(compgen -W "preset none" -- "$cur"))
        return 0
        ;;
    --erase)
        # 'program --erase MODE'; for 'version' it is a flag.
        if [ "$command" = program ]; then
            COMPREPLY=($(compgen -W "all main segments" -- "$cur"))
            return 0
        fi
        ;;
    --format)
        # 'read' writes every format but ELF.
        if [ "$command" = read ]; then
            COMPREPLY=($(compgen -W "ihex titxt srec bin" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "ihex titxt srec elf bin" -- "$cur"))
        fi
        return 0
        ;;
    --serial-size)
        COMPREPLY=($(compgen -W "2 4" -- "$cur"))
        return 0
        ;;
    --db)
        # The DSNs unixODBC knows (odbc.ini), or a connection string typed.
        COMPREPLY=($(compgen -W "$(odbcinst -q -s 2>/dev/null | tr -d '[]')" -- "$cur"))
        return 0
        ;;
    --journal)
        COMPREPLY=($(compgen -d -- "$cur"))
        compopt -o filenames 2>/dev/null
        return 0
        ;;
    --line-delay|--serial|--retries|--erase-cycles|--offset|--segment|--range|--station|--product|--since)
        return 0
        ;;
    --patch|--password|-o|--output|--serial-file|--report|--db-password-file)
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
        return 0
        ;;
    esac

    if [[ "$cur" == -* ]]; then
        local options
        options=$(_molvar_bsl_cli_options "$prog" "$command")
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi

    case "$command" in
    program|verify|info)
        COMPREPLY=($(compgen -f -- "$cur"))
        compopt -o filenames 2>/dev/null
        ;;
    esac
    return 0
}

complete -F _molvar_bsl_cli molvar_bsl_cli
