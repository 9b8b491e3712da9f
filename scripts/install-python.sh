#!/usr/bin/env bash
# Builds the toolkit with its Python module (Release) and installs both where the
# system's python3 finds them: scripts/install-python.sh [PREFIX]
#   PREFIX defaults to /usr/local when run as root (Debian's python3 searches
#   /usr/local/lib/python3.X/dist-packages), else ~/.local (the user site). The
#   module finds the toolkit's libraries in PREFIX/lib through its RPATH.
# Then, from any folder: python3 -c "import tessera; print(tessera.__version__)"
# In a virtual environment made with --system-site-packages, pass its folder as
# PREFIX and set PYTHON=<venv>/bin/python3. BUILD_DIR names the build folder
# (default build/python-install).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=${PYTHON:-/usr/bin/python3}
[ -x "$python" ] || python=$(command -v python3)
if [ $# -ge 1 ]; then
  prefix=$1
elif [ "$(id -u)" -eq 0 ]; then
  prefix=/usr/local
else
  prefix=$("$python" -c 'import site; print(site.getuserbase())')
fi
"$root/scripts/install-deps.sh" build
build=${BUILD_DIR:-$root/build/python-install}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSERA_TESTS=OFF -DTESSERA_PYTHON=ON \
  -DPython3_EXECUTABLE="$python" -DCMAKE_INSTALL_PREFIX="$prefix" -UTESSERA_PYTHON_INSTALL_DIR
cmake --build "$build" -j "$(nproc)"
cmake --install "$build"
if [ "$prefix" = /usr/local ] || [ "$prefix" = /usr ]; then
  command -v ldconfig >/dev/null && { ldconfig 2>/dev/null || true; }
fi
(cd / && "$python" -c 'import tessera; print("tessera", tessera.__version__, "installed:", tessera.__file__)')
