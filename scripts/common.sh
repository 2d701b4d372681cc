# Shared by the scripts: repository root, package installation and the CMake configure step.

ZELVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZELVO_JOBS=${ZELVO_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Installs, with apt-get, those of the given Debian packages that are missing.
need_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null; then
            sudo=(sudo)
        else
            echo "missing packages: ${missing[*]}; install them (as root: apt-get install ${missing[*]})" >&2
            return 1
        fi
    fi
    echo "installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# configure BUILD_DIR [CMAKE_OPTION...]
configure() {
    local dir=$1
    shift
    cmake -S "$ZELVO_ROOT" -B "$dir" -G Ninja "$@"
}
