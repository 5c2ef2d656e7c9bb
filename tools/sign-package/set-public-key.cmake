# cmake -DAPP_XML=<app.xml> -DKEY=<base64 key or empty> -P set-public-key.cmake
# Puts the update public key into the shipped app.xml as the root's first child <publickey>,
# replacing one that is there; an empty KEY removes it, since an empty <publickey/> would refuse
# every update.
file(READ "${APP_XML}" _xml)
string(REGEX REPLACE "[ \t]*<publickey[^>]*>[^<]*</publickey>[ \t]*\n?" "" _xml "${_xml}")
string(REGEX REPLACE "[ \t]*<publickey[^>]*/>[ \t]*\n?" "" _xml "${_xml}")
if(KEY)
    string(REGEX REPLACE "(<app[^>]*>)" "\\1\n    <publickey>${KEY}</publickey>" _xml "${_xml}")
endif()
file(WRITE "${APP_XML}" "${_xml}")
