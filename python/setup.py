"""Installs the module zelvo: `pip install ./python --no-build-isolation` from the source tree.

The compiled half is built by the project's CMake (target _zelvo, with the
library and the reader it wraps), for the interpreter that runs pip, in
python/build-cmake; nothing is downloaded.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = HERE / "build-cmake"
        subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(build), "-DZELVO_TESTS=OFF",
                               "-DCMAKE_BUILD_TYPE=Release", "-DPython3_EXECUTABLE=" + sys.executable]
                              + (["-G", "Ninja"] if shutil.which("ninja") else []))
        jobs = os.environ.get("ZELVO_JOBS", str(min(6, os.cpu_count() or 1)))
        subprocess.check_call(["cmake", "--build", str(build), "--target", "_zelvo", "-j", jobs])
        built = next((build / "python" / "zelvo").glob("_zelvo*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(packages=["zelvo"], ext_modules=[Extension("zelvo._zelvo", sources=[])],
      cmdclass={"build_ext": CMakeBuild}, zip_safe=False)
