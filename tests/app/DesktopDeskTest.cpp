// The real program on a desktop (an X server of its own with openbox), in a
// fresh home: the tone of a refused password and the box of a link that
// cannot be opened, driven by the keyboard as a user would.
#include <filesystem>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "DesktopSupport.h"
#include "ShotSupport.h"
#include "app/UnitSettings.h"
#include "support/ToneRecorder.h"

namespace px::test {
namespace {

// A wrong password for a guarded screen is told in a box and sounds the
// refusal's tone (1000 Hz for 100 ms) through the sound card (a file device,
// see ToneRecorder). It is asked before the screen shown goes: while the box
// asks, and after a refusal, the window shows the idle count screen it
// showed before, nothing of the history; the right password opens it.
TEST(Desktop, ARefusedPasswordSoundsItsToneAndLeavesTheScreenShownBefore) {
  TempDir work;
  FreshHome home;
  ToneRecorder card;
  std::filesystem::create_directories(std::filesystem::path(home.SettingsFile()).parent_path());
  WriteFileBytes(home.SettingsFile(),
                 "[Software\\Pondarix\\V1]\nPassword=str:" + PasswordDigest("geheim") + "\n");
  const std::string tree = Tree("");
  const TreeEntry history = AppTreeEntry(tree, "acHistory"), count = AppTreeEntry(tree, "acCount");
  const std::string at = std::to_string(history.x + 44) + " " + std::to_string(history.y + 30) + "\n";
  OnDesktop(work, "export ALSA_CONFIG_PATH='" + card.ConfigPath() + "'\n"
                  "tones() { [ $(ls '" + card.TonesFolder() + "' | wc -l) -ge $1 ]; }\n"
                  "asked() { xdotool search --onlyvisible --name '^Password$' >/dev/null; }\n"
                  "start\n"
                  "click " + std::to_string(count.x + 44) + " " + std::to_string(count.y + 30) + "\n"
                  "settle 1\n"
                  "shot before\n"
                  "click " + at +
                  "waitfor 'the password box' asked\n"
                  "settle 1\n"
                  "shot asked\n"
                  // Typed into the box as it opened, without a click.
                  "xdotool type --delay 50 falsch; xdotool key Return; settle 1\n"
                  "waitfor 'the refusal' boxshown\n"
                  "waitfor 'the refusal tone' tones 1\n"
                  "shot refused\n"
                  "note refused $(boxes)\n"
                  "xdotool key Return; settle 1\n"
                  "note closed $(boxes)\n"
                  "shot after\n"
                  "click " + at +
                  "waitfor 'the password box again' asked\n"
                  "settle 1\n"
                  "xdotool type --delay 50 geheim; xdotool key Return; settle 1.5\n"
                  "shot opened\n"
                  "note opened $(boxes) $(ls '" + card.TonesFolder() + "' | wc -l)\n"
                  "kill -TERM $P; wait $P\n");
  EXPECT_EQ(ReadFileBytes(work.File("notes")), "refused 1\nclosed 0\nopened 0 1\n");
  const std::vector<MeasuredTone> heard = card.Tones();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_NEAR(heard[0].frequency, 1000, 20);
  EXPECT_NEAR(heard[0].duration, 100, 10);
  const QImage before = Shot(work, "before"), asked = Shot(work, "asked"), refused = Shot(work, "refused"),
               after = Shot(work, "after"), opened = Shot(work, "opened");
  // Below its top panel (whose focused box may lose its frame while a box
  // has the focus), above, below and beside the boxes in the middle, the
  // idle count screen stays as it was while asked, refused and after.
  for (const QImage* shot : {&asked, &refused, &after}) {
    EXPECT_LT(Changed(before, *shot, 100, 160, 900, 120), 20);
    EXPECT_LT(Changed(before, *shot, 100, 500, 900, 260), 20);
    EXPECT_LT(Changed(before, *shot, 100, 160, 260, 600), 20);
  }
  EXPECT_LT(Changed(before, after, 100, 160, 900, 600), 20);
  // The history screen showed only after the right password.
  EXPECT_GT(Changed(after, opened, 200, 100, 600, 400), 1000);
}

// The box of a link that cannot be opened hands its address to the
// clipboard: Ctrl+C as it opens (the address is selected), a part selected
// with the keyboard, and the edit's context menu (Menu key, then Copy).
TEST(Desktop, TheLinkBoxCopiesItsAddress) {
  TempDir work;
  FreshHome home;
  WriteFailingOpener(work);
  OnDesktop(work, "clip() { note $1 \"$(timeout 10 xclip -o -selection clipboard)\"; }\n"
                  "START_ENV=\"env PATH=$WORK/bin:$PATH\" start\n"
                  "click 58 8\n"
                  "xdotool key Down Return\n"
                  "waitfor 'the link box' boxshown\n"
                  "settle 1\n"
                  "shot link-box\n"
                  "xdotool key ctrl+c; settle 0.5\n"
                  "clip whole\n"
                  "xdotool key End shift+Left shift+Left shift+Left shift+Left ctrl+c; settle 0.5\n"
                  "clip part\n"
                  "xdotool key ctrl+a Menu; settle 1\n"
                  "shot link-menu\n"
                  "xdotool key c; settle 0.5\n"
                  "clip menu\n"
                  "xdotool key Return; settle 1\n"
                  "note closed $(boxes)\n"
                  "kill -TERM $P; wait $P\n");
  EXPECT_EQ(ReadFileBytes(work.File("notes")),
            "whole https://www.pondarix.example/help/7350\n"
            "part 7350\n"
            "menu https://www.pondarix.example/help/7350\n"
            "closed 0\n");
}

}  // namespace
}  // namespace px::test
