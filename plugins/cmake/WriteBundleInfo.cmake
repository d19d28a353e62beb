# Writes a plug-in bundle's Contents/Info.plist. The build version is a digest of the bundle's
# programs, so it changes with every build that changes them and the installer replaces an older
# central copy (it compares "short version.build version").
# -DPLIST=... -DIDENTIFIER=... -DNAME=... -DSHORT_VERSION=... -DFILES="a;b" [-DPRINCIPAL=...]
set(digest_input "")
foreach(f ${FILES})
  file(MD5 ${f} d)
  string(APPEND digest_input ${d})
endforeach()
string(MD5 digest "${digest_input}")
string(SUBSTRING ${digest} 0 12 build)
set(principal "")
if(PRINCIPAL)
  set(principal "\t<key>NSPrincipalClass</key>\n\t<string>${PRINCIPAL}</string>\n")
endif()
set(text "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
\t<key>CFBundleIdentifier</key>
\t<string>${IDENTIFIER}</string>
\t<key>CFBundleName</key>
\t<string>${NAME}</string>
\t<key>CFBundleShortVersionString</key>
\t<string>${SHORT_VERSION}</string>
\t<key>CFBundleVersion</key>
\t<string>${build}</string>
${principal}</dict>
</plist>
")
file(WRITE ${PLIST}.tmp "${text}")
file(RENAME ${PLIST}.tmp ${PLIST})
