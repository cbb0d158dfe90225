"""courlane.exe under wine whose installation names a settings folder that is not there at
start (a share not yet mounted at logon), inside namespaces of its own: its relay falls back
to the default 127.0.0.1:25 of this private network, never the machine's (run by
test_program.py through unshare; see wine_namespace.py).

    settings_folder_ns.py <courlane.exe> <window_driver.exe> <work folder>

Prints one JSON object: whether the folder stayed absent through start-up, the program's exit
code after the tray's close, and the file that came back with the folder, as it was left.
"""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from wine_namespace import WinePrefix, private_network  # noqa: E402

KEY = r"HKLM\Software\Courlane\courlane"
DATA = (b"Server.DirectTunnellingMode=FALSE\r\nServer.ModeTunnelling=TRUE\r\n"
        b"Server.TX.Addr=smtp.example\r\nServer.Listen.Port=2525\r\n")


def main(exe, driver, work):
    private_network(work, ["127.0.0.1\tlocalhost"])
    wine = WinePrefix(work, display=True)  # the close goes to the tray window
    share = os.path.join(work, "share")
    result = {}
    code, out = wine.run("reg", "add", KEY, "/v", "Path", "/t", "REG_SZ",
                         "/d", wine.windows_path(share) + "\\", "/f")
    result["registered"] = code == 0
    program, _ = wine.start_program(exe, None)
    try:
        time.sleep(5)  # start-up is over: its saves were tried
        result["running"] = program.poll() is None
        result["absent_after_start"] = not os.path.exists(share)
        os.makedirs(share)
        with open(os.path.join(share, "courlane.cfg"), "wb") as f:
            f.write(DATA)
        copy = os.path.join(work, "app", "courlane.exe")
        code, out = wine.run(wine.windows_path(driver), wine.windows_path(copy), "close")
        result["close"] = [code, out]
        result["exit"] = program.wait(30)
        with open(os.path.join(share, "courlane.cfg"), "rb") as f:
            result["kept"] = f.read() == DATA
        result["files"] = os.listdir(share)
    finally:
        wine.stop(program)
    result["output"] = wine.program_output()
    print(json.dumps(result))


if __name__ == "__main__":
    main(*sys.argv[1:4])
