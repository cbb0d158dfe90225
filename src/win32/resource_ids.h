// IDs of the program's resources, shared by the resource script and the code.
#pragma once

#define IDI_COURLANE 1       // the program's icon (first: Explorer shows it for the file)
#define IDI_NOT_LISTENING 2  // the tray's icon while the relay does not listen
