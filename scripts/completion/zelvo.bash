# Bash completion for the zelvo programs: their options, idxread's commands and list kinds, idxload's modes.
_zelvo_complete()
{
    local cur prev prog words_before
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    prog=${COMP_WORDS[0]##*/}
    case $prev in
        --db|--divisions)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        -o)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        -mmap)
            COMPREPLY=($(compgen -W "kshrt klng ksub kloc kspec kkey kacc kaut kbib ksmj" -- "$cur"))
            return ;;
        --strand)
            COMPREPLY=($(compgen -W "+ -" -- "$cur"))
            return ;;
    esac
    local options commands=""
    case $prog in
        idxinit) options="--db --divisions --embl --gcg --packed --big-annots --acc6 --acc8 --punctuation --hash --help --version" ;;
        idxaddr) options="-o --help --version" ;;
        idxload) options="--db --divisions --quiet --wait -mmap -nommap --help --version"
                 [ "$COMP_CWORD" -eq 1 ] && commands="a d" ;;
        idxread) options="--db --divisions --wait --json --tsv --file-case --fasta --under --range --strand --help --version"
                 commands="info entry record subseqs fasta translate gff3 annots list query delete" ;;
        idxcheck) options="--db --divisions --files --recover --wait --help --version" ;;
        idxsort) options="--db --divisions --help --version" ;;
    esac
    if [ "$prog" = idxread ]; then
        local i seen=""
        for ((i = 1; i < COMP_CWORD; i++)); do
            case " $commands " in *" ${COMP_WORDS[i]} "*) seen=${COMP_WORDS[i]} ;; esac
        done
        if [ "$seen" = list ] && [ "$prev" = list ]; then
            COMPREPLY=($(compgen -W "keyword species accession type journal year author" -- "$cur"))
            return
        fi
        [ -n "$seen" ] && commands=""
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [ -n "$commands" ]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _zelvo_complete idxinit idxaddr idxload idxread idxcheck idxsort
