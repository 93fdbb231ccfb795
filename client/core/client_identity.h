// Who the program is to Qt: the names its settings are filed under and the version that the
// update check compares with the back end's release. The program and its tests take them here.
#pragma once

void applyClientIdentity();
