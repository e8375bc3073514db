"""Builds the package korvan's extension, the filter module's variants and
the raw decoder program through the project's CMake build and puts them
into the wheel beside the package's Python files, where the package finds
them (_paths.py; the decoder beside the extension).

KORVAN_CMAKE_BUILD_DIR names a CMake build folder to use (configured and
built there when needed, e.g. the one the tests already built); by default
the wheel is built in build-wheel/cmake. KORVAN_CMAKE_ARGS adds options to
its configuration."""

import glob
import os
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.environ.get("KORVAN_CMAKE_BUILD_DIR") or os.path.join(ROOT, "build-wheel", "cmake"))
        jobs = str(min(os.cpu_count() or 1, 4))
        configure = ["cmake", "-S", ROOT, "-B", build, *shlex.split(os.environ.get("KORVAN_CMAKE_ARGS", ""))]
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            # A build of its own: for the interpreter that builds the wheel,
            # the extension and the module variants alone. An existing
            # build keeps its settings.
            configure += ["-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={os.path.realpath(sys.executable)}",
                          "-DKORVAN_BUILD_TESTS=OFF", "-DKORVAN_BUILD_BENCH=OFF", "-DKORVAN_BUILD_TOOLS=OFF"]
        subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", "korvan_python_core"], check=True)

        package = os.path.join(build, "python", "korvan")
        cores = glob.glob(os.path.join(package, "_core*.so"))
        if len(cores) != 1:
            sys.exit(f"setup.py: the CMake build made no extension korvan._core in {package}: "
                     "it needs python3-dev, python3-numpy and pybind11-dev (scripts/install-deps.sh python)")
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        shutil.copy2(cores[0], os.path.join(target, os.path.basename(self.get_ext_fullpath(ext.name))))
        # Every variant of the module, and the process raw files are decoded
        # in (built with the extension), beside the package's files, where
        # the extension finds them.
        for module in glob.glob(os.path.join(build, "korvan_img_filter_dll_*.so")):
            shutil.copy2(module, target)
        decoder = os.path.join(build, "korvan-raw-decoder")
        if not os.access(decoder, os.X_OK):
            sys.exit(f"setup.py: the CMake build made no {decoder}")
        shutil.copy2(decoder, target)
        with open(os.path.join(ROOT, "python", "korvan", "_paths.py.in")) as f:
            paths = f.read()
        with open(os.path.join(target, "_paths.py"), "w") as f:
            f.write(paths.replace("@KORVAN_MODULE_INSTALLED_DIR@", ".").replace("@KORVAN_MODULE_BUILD_DIR@", ""))


# setuptools writes its metadata there and wants the folder to exist.
os.makedirs(os.path.join(ROOT, "build-wheel"), exist_ok=True)
setup(
    ext_modules=[Extension("korvan._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": os.path.join("build-wheel", "setuptools")},
             "egg_info": {"egg_base": os.path.join("build-wheel")}},
)
