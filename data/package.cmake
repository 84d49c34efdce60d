# The Debian package, made by CPack from the install rules
# (scripts/package.sh runs it): tessaly_<version>_<arch>.deb.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tessaly")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tessaly")
set(CPACK_PACKAGE_CONTACT "Tessaly maintainers <maintainers@users.noreply.c-seed-0567a4d9.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "decomposition of X-ray powder diffraction patterns into K-alpha doublets")
set(CPACK_PACKAGE_DESCRIPTION
  "Tessaly decomposes an X-ray powder diffraction pattern into one to six\n\
elementary peak profiles, each the K-alpha1/K-alpha2 doublet of one\n\
reflection with Gaussian or Lorentzian lines, and refines them by\n\
Gauss-Newton least squares in 80-bit extended precision, with a nonlinear\n\
simplex to fall back on. The windows show the pattern, every curve and\n\
their sum; a background is proposed and corrected by hand.\n\
.\n\
tessaly-batch refines series of patterns from the command line with the\n\
same engine, writing the same files, with JSON output for scripts.")

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Libraries from dpkg-shlibdeps; besides them, what the windows load at run
# time: Qt's platform plugins (the X11 one among them), the
# Tahoma-compatible fonts on which both windows are laid out, and DejaVu
# Sans, the font of the figures (Export plot, tessaly-batch plot).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TESSALY_BUILD_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wine, fonts-dejavu-core")
endif()
# Directories 0755, files 0644, programs 0755, whatever the umask of the
# machine that builds the package.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The Python module is a package of its own, python3-tessaly, as Debian
# ships a library's Python bindings: the programs' package stays as it
# was (every file without a component), the module's files are the
# "python" component.
if(TESSALY_BUILD_PYTHON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified python)
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME "tessaly")
  set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME "DEB-DEFAULT")
  set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME "python3-tessaly")
  set(CPACK_DEBIAN_PYTHON_FILE_NAME "DEB-DEFAULT")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION "python")
  # Built for one interpreter's extension interface; NumPy at run time.
  string(REPLACE "." ";" python_version "${TESSALY_PYTHON_VERSION}")
  list(GET python_version 1 python_minor)
  math(EXPR python_next "${python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${TESSALY_PYTHON_VERSION}~), python3 (<< 3.${python_next}), python3-numpy")
  # (The summary line is the programs' one; CPack has no other per package.)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
    "This package holds the Python 3 module of Tessaly: import tessaly\n\
gives Python the engine of the Tessaly windows and of\n\
tessaly-batch: instrument pattern files, the proposal of starting curves,\n\
Gauss-Newton and Levenberg-Marquardt refinements of K-alpha1/K-alpha2\n\
doublets in 80-bit extended precision with the simplex fallback, the same\n\
numbers as the programs to the last digit, NumPy arrays in and out.\n\
Refinements release the interpreter's lock and stop on Ctrl+C.")
endif()

include(CPack)
