# Sourced by the scripts that install what they need (Debian, as root).
#
#   install_packages WHO PACKAGE...
#
# Installs the named Debian packages that are not installed yet, in one
# apt-get run without questions (no standard input is needed), and says which
# on standard error under the name WHO. Packages already present are left
# alone, so a rerun that needs nothing new asks no package server.
install_packages() {
  local who=$1 p
  shift
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "$who: installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}" </dev/null >/dev/null
}
