# The about page as the Windows zip ships it: the console program is
# brevora.com there, the licence is LICENSE.txt beside it, and there are no
# distributions' packages. Each piece must be found, so an edit of the page
# cannot leave the Windows page quietly saying what holds on Linux.
#   cmake -Din=about.html -Dout=windows/about.html -P windows.cmake
file(READ "${in}" page)

function(swap from to)
    string(FIND "${page}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "windows.cmake: ${in} no longer holds: ${from}")
    endif()
    string(REPLACE "${from}" "${to}" page "${page}")
    set(page "${page}" PARENT_SCOPE)
endfunction()

swap("<p>Без окна и без дисплея Brevora печатает короткие ссылки:</p>"
     "<p>Для консоли (cmd.exe, PowerShell) в папке программы есть
  <code>brevora.com</code> — та же программа без окна. Команда
  <code>brevora</code>, набранная в этой папке, запускает именно её, поэтому
  консоль ждёт конца работы и получает код возврата. Она печатает короткие
  ссылки:</p>")
swap("лицензией MIT (файл
  <code>LICENSE</code>)"
     "лицензией MIT (файл
  <code>LICENSE.txt</code> в папке программы; лицензии Qt, libcurl, zlib и
  mingw-w64 — в папке <code>licenses</code>, а где взять исходные тексты
  всего этого — в <code>SOURCES.txt</code>)")
swap("
  Если Brevora пришла к вам из дистрибутива, поддержите и его сопровождающих." "")

file(WRITE "${out}" "${page}")
