"""A private X server: start_xvfb() gives (process, DISPLAY value); terminate it when done.

Inside private mount and network namespaces, call private_x_sockets() first.
"""

import os
import subprocess


def start_xvfb(size="1024x768x24"):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                             "-screen", "0", size],
                            pass_fds=[write_end], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


def private_x_sockets():
    """Gives this private mount namespace a folder of X sockets of its own. In a network
    namespace of its own an X server sees no other server's abstract socket, so it takes
    display :0 and would replace the socket file of the machine's :0, and remove it at its end,
    cutting off that display's clients in other namespaces."""
    if not os.path.isdir("/tmp/.X11-unix"):  # made as the X servers outside expect it
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        os.chmod("/tmp/.X11-unix", 0o1777)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp/.X11-unix"],
                   check=True)
