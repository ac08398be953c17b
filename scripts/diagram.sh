#!/usr/bin/env bash
# Redraws the README's picture of one request (docs/request-flow.svg) from its
# Graphviz source (docs/request-flow.dot); installs Graphviz when missing.
set -euo pipefail
case "${1:-}" in
  -h|--help) echo "usage: scripts/diagram.sh      redraws docs/request-flow.svg from docs/request-flow.dot"; exit 0 ;;
  "") ;;
  *) echo "diagram: unknown argument '$1' (scripts/diagram.sh --help)" >&2; exit 4 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v dot >/dev/null; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  echo "diagram: installing graphviz"
  $SUDO apt-get install -y -qq --no-install-recommends graphviz >/dev/null
fi
dot -Tsvg "$root/docs/request-flow.dot" -o "$root/docs/request-flow.svg"
echo "diagram: wrote docs/request-flow.svg"
