#pragma once
// What the users and history screens share: the small pictures of their
// buttons, drawn in code (16 x 16 pieces of one strip, at the indexes the
// screens' actions name), the settings password that guards them and their
// grids' column layouts kept in the settings; with the count screen, the
// file names of the reports they show and the running of their database
// calls on the database module's worker.
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/gui/ImgList.h"
#include "ui/framework/UnitQVREdit.h"
#include "ui/tree/UnitDataSetList.h"

namespace px {

constexpr Integer imgEdit = 7;
constexpr Integer imgAdd = 8;
constexpr Integer imgDelete = 9;
constexpr Integer imgSaveCSV = 10;

// Fills the list with the strip; pieces without a picture stay transparent.
void DrawScreenImages(TImageList& list);

// The screens behind the settings password register their frame numbers
// with their classes. The main window asks before it lets the screen shown
// go: a guarded screen is made only after the right password, so nothing of
// it is read, drawn or reachable before.
void GuardScreen(Integer frameNumber);
void UnguardScreen(Integer frameNumber);
// True for a screen that is not guarded; for a guarded one, asks for the
// settings password (once per run): a refused one beeps (1000 Hz, 100 ms)
// and answers false.
bool MayOpenScreen(Integer frameNumber);
// Puts the grid's column layout kept as settings list value layoutList in
// place.
void RestoreGridLayout(TDataSetList* grid, Integer layoutList);
// Keeps the grid's column layout as settings list value layoutList.
void KeepGridLayout(TDataSetList* grid, Integer layoutList);

// The employee drop-downs: the list opens rows rows high and as wide as its
// widest item needs (within the screen), so that long names show whole
// and no sideways scroll bar takes a row's room.
void FitDropDownToItems(TQVRComboBox* combo, Integer rows);

// A report's file name made of user text: path separators would name a
// folder, so they become "_".
std::string FileNameSafe(std::string text);
// The default file name of counting id's report: its number in four digits,
// a blank and the employee's name ("0042 Anna.pdf"); the number alone when
// no name is given. Its CSV file has the same name with ".csv".
std::string ReportFileName(Integer id, const std::string& employee, const std::string& extension = ".pdf");

// The characters of a text that the program's single-byte (Windows-1252)
// texts cannot hold, each once, separated by blanks; empty when all fit.
std::string CharactersNotStored(const std::string& text);
// Names, drawers and the company are stored and printed as single-byte
// text, where such characters would become "?": shows them in a message
// box and answers true when the text holds any, so that nothing is stored.
bool RefuseCharactersNotStored(const std::string& text);

// Runs call through the database module's RunWaiting for a screen: then
// runs on the GUI thread with what call raised (null when it returned),
// unless life, the screen's own, ended meanwhile. Stored names what call
// stores (TdmDatabase::RunWaiting).
void RunForScreen(const std::weak_ptr<char>& life, std::function<void()> call,
                  std::function<void(std::exception_ptr)> then, std::string stored = {});

}  // namespace px
