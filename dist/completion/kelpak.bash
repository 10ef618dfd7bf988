# bash completion for kelpak: the commands a, l, t and x, the switches of
# each (those of kelpak/cli/cli.cpp and kelpak/cli/publisher.cpp), their values, and
# archive and file names.  Installed as share/bash-completion/completions/kelpak.
_kelpak() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -n = || return
  else
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    # Without bash-completion, "--sfx=li" comes as "--sfx" "=" "li": one
    # word again for what follows.
    if [[ $cur == "=" && $cword -ge 1 ]]; then
      cur="$prev="; prev=${COMP_WORDS[cword-2]-}
    elif [[ $prev == "=" && $cword -ge 2 ]]; then
      cur="${COMP_WORDS[cword-2]}=$cur"; prev=${COMP_WORDS[cword-3]-}
    fi
  fi

  # The command is the first word that is not a switch or a switch's value.
  local command="" i w
  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    case $w in
      -v|-z|-o|-j|--threads|--password-file|--icon|--product-name|--product-version|--file-version|--company|--description|--copyright|--original-filename)
        ((i++)) ;;
      -*) ;;
      *) command=$w; break ;;
    esac
  done

  # Values of the switches that take one.
  case $prev in
    -z|--password-file)
      COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --icon)
      COMPREPLY=($(compgen -f -X '!*.@(ico|ICO)' -- "$cur") $(compgen -d -- "$cur")); return ;;
    -o)
      COMPREPLY=($(compgen -d -- "$cur")); return ;;
    -v|-j|--threads|--product-name|--product-version|--file-version|--company|--description|--copyright|--original-filename)
      return ;;
  esac
  case $cur in
    --sfx=*)
      COMPREPLY=($(compgen -W "windows linux linux-x86_64 linux-aarch64" -- "${cur#--sfx=}") $(compgen -f -- "${cur#--sfx=}"))
      return ;;
    --audio=*)
      COMPREPLY=($(compgen -W "auto on off" -- "${cur#--audio=}")); return ;;
    --overwrite=*)
      COMPREPLY=($(compgen -W "ask always never" -- "${cur#--overwrite=}")); return ;;
    --execution-level=*)
      COMPREPLY=($(compgen -W "asInvoker highestAvailable requireAdministrator" -- "${cur#--execution-level=}")); return ;;
  esac

  local common="--no-progress -h --help"
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$common --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "a l t x" -- "$cur"))
    fi
    return
  fi
  if [[ $cur == -* ]]; then
    local switches
    case $command in
      a) switches="-m0 -m1 -m2 -m3 -m4 -m5 -s --no-solid -p --password-file -v -z --sfx --sfx= --icon
                   --product-name --product-version --file-version --company --description --copyright
                   --original-filename --execution-level= --audio= --no-verify --append -y -j --threads" ;;
      l) switches="" ;;
      t) switches="-p --password-file" ;;
      x) switches="-o --overwrite= -y -p --password-file" ;;
    esac
    COMPREPLY=($(compgen -W "$switches $common" -- "$cur"))
    [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  # The archive, then (for a) the files and folders to add.
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
}
complete -F _kelpak kelpak
