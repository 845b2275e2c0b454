# The report page in a real browser: headless Chromium opens it from a file
# URL with the network shut (check-page.mjs), after a check that the checker
# catches each fault it looks for (fault-pages.mjs). Screenshots are left in
# test-work/browser for a person to look at.
find_program(MVT_NODE node)
if(NOT MVT_NODE)
  message(FATAL_ERROR "The browser test needs Node.js (Debian's nodejs) and chromium: cmake/install-deps.sh installs them")
endif()
set(browser_work ${CMAKE_BINARY_DIR}/test-work/browser)
file(MAKE_DIRECTORY ${browser_work})
set(browser_dir ${CMAKE_CURRENT_SOURCE_DIR}/browser)

add_test(NAME browser.set COMMAND scatter-probe tables --out ${browser_work}/set --centre-alpha 0.002
  --drift-beta 0.002 --sigma-alpha 0.0025 --sigma-beta 0.0012 --widen 1.6)
add_test(NAME browser.page COMMAND scatter-probe report ${browser_work}/set --out ${browser_work}/report.html
  --rays 50000 --threads 4)
add_test(NAME browser.report COMMAND ${MVT_NODE} ${browser_dir}/check-page.mjs ${browser_work}/report.html
  ${browser_work}/report.png ${browser_work})
add_test(NAME browser.catches-faults COMMAND ${MVT_NODE} ${browser_dir}/fault-pages.mjs ${browser_work}/fault-pages)
set_tests_properties(browser.set PROPERTIES FIXTURES_SETUP browser-set)
set_tests_properties(browser.page PROPERTIES FIXTURES_REQUIRED browser-set FIXTURES_SETUP browser-page)
set_tests_properties(browser.report PROPERTIES FIXTURES_REQUIRED browser-page TIMEOUT 120)
set_tests_properties(browser.catches-faults PROPERTIES TIMEOUT 300)
