# SPDX-License-Identifier: MIT
# bash completion for smdcat, installed as
# share/bash-completion/completions/smdcat. The options are those of
# `smdcat --help`; tests/install/completion_test.sh keeps the two in step.

_smdcat() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    # --option=value: bash splits the words at '=' (COMP_WORDBREAKS).
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()

    case $prev in
        --format)
            COMPREPLY=($(compgen -W 'table csv tsv json ndjson sql' -- "$cur"))
            return ;;
        --dialect)
            COMPREPLY=($(compgen -W 'sqlite postgresql mysql' -- "$cur"))
            return ;;
        --on-error)
            COMPREPLY=($(compgen -W 'stop file rows' -- "$cur"))
            return ;;
        --names)
            COMPREPLY=($(compgen -W 'asis lower snake' -- "$cur"))
            return ;;
        --copy-format)
            COMPREPLY=($(compgen -W 'binary text' -- "$cur"))
            return ;;
        --nul)
            COMPREPLY=($(compgen -W 'strip replace' -- "$cur"))
            return ;;
        --summary)
            # Only as --summary=WHAT: a word after --summary alone is a FILE.
            if [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
                COMPREPLY=($(compgen -W 'table json none' -- "$cur"))
                return
            fi ;;
        --encoding)
            local names
            names=$(iconv -l 2>/dev/null | tr ', ' '\n\n' | sed -n 's,//$,,p')
            # Names are listed in capitals; offer them as typed.
            [[ $cur == *[[:upper:]]* ]] || names=${names,,}
            names+=$'\nauto'  # the guess from the file's text
            COMPREPLY=($(compgen -W "$names" -- "$cur"))
            return ;;
        -o | --output-dir | --reject)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        --filter | --sqlite | --manifest)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --null | --limit | --offset | --table | --postgres | --source-column | -j | --jobs | --ledger | --lock-timeout)
            return ;;
        --pk | --index | --db-schema)
            return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-h --help --version --format --no-header --null --limit
            --offset --raw --encoding --strict-encoding --schema --info --stats -o --output-dir --filter --sqlite
            --postgres --copy-format --lock-timeout --dialect --table --replace --append
            --source-column --no-infer --on-error --reject --truncate --before --after --cast
            --names --inserts --ddl --wide --no-pager -j --jobs --manifest --skip-existing --ledger
            --no-ledger --reload-changed --dry-run --summary --no-summary
            --pk --index --db-schema --create-schema --nul' -- "$cur"))
        return
    fi
    _smdcat_inputs "$cur"
}

# Input files: directories first, then the table files (*.smd in any case);
# every file when no name of those fits what is typed.
_smdcat_inputs() {
    local cur=$1 name dirs=() tables=()
    compopt -o filenames -o nosort 2>/dev/null
    while IFS= read -r name; do
        if [[ -d $name ]]; then
            dirs+=("$name")
        elif [[ ${name,,} == *.smd ]]; then
            tables+=("$name")
        fi
    done < <(compgen -f -- "$cur" | LC_ALL=C sort)
    COMPREPLY=("${dirs[@]}" "${tables[@]}")
    if ((${#COMPREPLY[@]} == 0)); then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -F _smdcat smdcat
