# install() rules, the desktop entry, the icons and CPack.
