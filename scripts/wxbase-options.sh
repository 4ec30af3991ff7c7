# The wxWidgets base library's configure options, shared by the host build
# (build-wxbase.sh) and the old-root build (build-old-root.sh).

# Base only, static, and only the features the installer and its tests use.
# --enable-xlocale: without it any locale counts as present, and a user whose
# locale is not generated would get German. --enable-baseevtloop: the select
# dispatcher behind the synchronous command runner needs it. The prefix is
# compiled in (the library finds its own catalogs there), so it is /usr and
# the tree is installed with DESTDIR.
configure_options=(
    --prefix=/usr
    --disable-gui --disable-shared --enable-unicode --disable-all-features
    --enable-intl --enable-xlocale --enable-config --enable-cmdline
    --enable-datetime --enable-file --enable-ffile --enable-textbuf
    --enable-textfile --enable-log --enable-longlong --enable-streams
    --enable-arcstream --enable-zipstream --enable-dynlib
    --enable-dynamicloader --enable-stdpaths --enable-baseevtloop
    --enable-selectloop --enable-fontmap --enable-printfposparam
    --enable-exceptions --enable-threads
    --with-zlib=sys --with-regex=builtin --without-expat --without-liblzma
    --without-libcurl --disable-tests --without-subdirs
)
