# Writes the AppStream metainfo from its template. packaging/CMakeLists.txt
# includes it at configure time; the packaging test runs it with `cmake -P`
# to validate a configuration with a project site as well.
# In: METAINFO_IN, METAINFO_OUT, BREVORA_LICENSE, BREVORA_PROJECT_URL and
# optionally BREVORA_SCREENSHOT_URL.

# The site and the picture are only named when they are real: a placeholder
# address would reach software centres and fail their checks.
set(METAINFO_URLS "")
set(METAINFO_SCREENSHOTS "")
if(BREVORA_PROJECT_URL)
    if(NOT BREVORA_PROJECT_URL MATCHES "^https://[^/]+")
        message(FATAL_ERROR "BREVORA_PROJECT_URL must be an https:// address, "
                            "not '${BREVORA_PROJECT_URL}'")
    endif()
    string(REGEX REPLACE "/+$" "" site "${BREVORA_PROJECT_URL}")
    set(screenshot "${BREVORA_SCREENSHOT_URL}")
    if(NOT screenshot)
        # Where GitHub and GitLab serve a file of the default branch.
        set(screenshot "${site}/raw/HEAD/docs/screenshot.png")
    endif()
    if(NOT screenshot MATCHES "^https://[^/]+")
        message(FATAL_ERROR "BREVORA_SCREENSHOT_URL must be an https:// address, "
                            "not '${screenshot}'")
    endif()
    set(METAINFO_URLS "  <url type=\"homepage\">${site}/</url>")
    string(CONCAT METAINFO_SCREENSHOTS
        "  <screenshots>\n"
        "    <screenshot type=\"default\">\n"
        "      <caption>The window after shortening an address</caption>\n"
        "      <image type=\"source\">${screenshot}</image>\n"
        "    </screenshot>\n"
        "  </screenshots>\n\n")
endif()

configure_file("${METAINFO_IN}" "${METAINFO_OUT}" @ONLY)
