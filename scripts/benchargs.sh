# Sourced by bench.sh and soak.sh: the kqbench options a script passes on,
# checked by name before anything is built (kqbench checks their values).

# kq_bench_args MODE ARGS: figures, ipp or soak; calls usage for --help.
kq_bench_args() {
  local mode=$1 names
  shift
  case "$mode" in
    figures) names="quick rounds block warmup clients pending stuck" ;;
    ipp) names="quick rounds block warmup" ;;
    soak) names="requests clients batch window" ;;
  esac
  while [ $# -gt 0 ]; do
    case "$1" in
      -h | --help) usage; exit 0 ;;
      --quick) [[ " $names " == *" quick "* ]] || kq_usage_error "--quick is not an option of kqbench $mode" ;;
      --*=*)
        [[ " $names " == *" $(kq_bench_name "$1") "* ]] || kq_usage_error "unknown option '${1%%=*}' for kqbench $mode (${names// /, })"
        ;;
      --*)
        [[ " $names " == *" ${1#--} "* ]] && [ "${1#--}" != quick ] || kq_usage_error "unknown option '$1' for kqbench $mode (${names// /, })"
        [ $# -ge 2 ] || kq_usage_error "$1 needs a value"
        shift
        ;;
      *) kq_usage_error "unknown argument '$1' (options only: ${names// /, })" ;;
    esac
    shift
  done
}

kq_bench_name() { local n=${1%%=*}; printf '%s' "${n#--}"; }
