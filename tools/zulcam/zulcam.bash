# bash completion for zulcam: commands, options, control names and camera names.

# The names of the cameras `zulcam list` shows, one a line, for the machine the line chose.
_zulcam_cameras() {
  local machine=() i
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == --machine ]] && machine=(--machine "${COMP_WORDS[i + 1]}")
  done
  "${COMP_WORDS[0]}" "${machine[@]}" list 2>/dev/null | sed -n 's/^[0-9][0-9]*: //p'
}

# Adds the camera names that start with the word being completed, quoted for the shell.
_zulcam_add_cameras() {
  local name typed=${cur#[\"\']}
  while IFS= read -r name; do
    [[ $name == "$typed"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
  done < <(_zulcam_cameras)
}

_zulcam() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="list monitor info get set capture preview dump properties vendor"
  local global="--machine --trace --trace-format --trace-file --quiet --json --help --version"
  local controls="privacy brightness contrast saturation exposure flash"

  case $prev in
    --machine) COMPREPLY=($(compgen -W "virtual" -- "$cur") $(compgen -f -X '!*.json' -- "$cur")); return ;;
    --trace-format) COMPREPLY=($(compgen -W "text json" -- "$cur")); return ;;
    --file-format) COMPREPLY=($(compgen -W "png ppm y4m raw" -- "$cur")); return ;;
    --pixel-format) COMPREPLY=($(compgen -W "YUY2 NV12 I420 RGB32 MJPG" -- "$cur")); return ;;
    --output|--trace-file|-d|--device) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --size|--fps|--frames|--seconds|--timeout|-c|--camera) return ;;
  esac

  local command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --machine|--trace-format|--trace-file) ((i++)) ;;
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done

  # A camera's name is the first word after the command that is no option.
  local named=0
  for ((i = i + 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -c|--camera|-d|--device) named=1; ((i++)) ;;
      -*) ;;
      *) named=1 ;;
    esac
  done

  case $command in
    "") COMPREPLY=($(compgen -W "$commands $global" -- "$cur")) ;;
    capture)
      COMPREPLY=($(compgen -W "-c --camera -d --device --size --pixel-format --fps --frames
        --seconds --timeout --output --file-format -y -n --help" -- "$cur")) ;;
    get) COMPREPLY=($(compgen -W "$controls -c --camera -d --device --help" -- "$cur")) ;;
    set)
      local assignments="privacy=on privacy=off brightness= contrast= saturation= exposure= flash=off flash=on flash=auto"
      compopt -o nospace 2>/dev/null
      COMPREPLY=($(compgen -W "$assignments -c --camera -d --device --help" -- "$cur")) ;;
    preview)
      COMPREPLY=($(compgen -W "-c --camera -d --device --size --pixel-format --fps --frames
        --seconds --help" -- "$cur")) ;;
    info|properties) COMPREPLY=($(compgen -W "-c --camera -d --device --help" -- "$cur")) ;;
    vendor) COMPREPLY=($(compgen -W "init privacy status --help" -- "$cur")) ;;
    monitor) COMPREPLY=($(compgen -W "--seconds --help" -- "$cur")) ;;
  esac
  case $command in
    info|get|set|capture|preview|properties)
      if ((!named)) && [[ $cur != -* ]]; then
        COMPREPLY=()
        _zulcam_add_cameras
      fi ;;
  esac
}
complete -F _zulcam zulcam
