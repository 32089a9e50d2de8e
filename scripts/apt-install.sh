# Sourced by the scripts that install what they need: `kov_apt_install PACKAGE...` installs
# Debian packages (lists updated first), as root or through sudo, waiting for another
# package run on the machine to finish instead of failing on its lock.
kov_as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

kov_apt_install() {
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1200 -qq)
  kov_as_root "${apt[@]}" update
  kov_as_root "${apt[@]}" install -y "$@"
}
