#pragma once
// The dialog classes of hosted scripts: globals NSAlert, NSSavePanel, NSOpenPanel,
// NSPathControl, NSDatePicker and NSWindow (registered with hosted_classes.h), drawn by
// tovrin-ui through ui/dialogs.h. Class functions take "." or ":".
//
//   local a = NSAlert.makeAlert("Delete it?", {"Cancel", "Delete"}, "It cannot be undone.")
//   a:showModal()                     --> "Delete" (the last title is the default button)
//   a:showModalWithSuppress()         --> {"Delete", false}
//   a:showModalWait(5)                --> a title, or "Gave up"
//   a:showOver(win, "alertDone:")     -- alertDone("Delete") from a later f:fordEvent()
//   a:showOver(win, {"done:", obj}, 5)   a:showOverWithSuppress(win, "done:")
//
//   local p = NSSavePanel.makeSaveAt("~/Documents", {"txt"}, "notes", "Save the notes", "Notes")
//   p:showModal()  --> "Root:home:me:Documents:notes.txt" or nil;  p:showModalURL()
//   p:directoryHFS()  p:setDirectoryHFS(loc)  p:HFSFilepath()  p:showOver(win, "saved:", url)
//   NSOpenPanel.makeOpenAt(loc, types, files, multiples, prompt, title)   (and shorter)
//
//   local c = NSPathControl.new()     c:setPathAny("/etc")  c:HFSFilepath()  c:setHFSFilepath(t)
//   local d = NSDatePicker.new()      d:dateAS()  d:setDateAS(tovrin.date(0))
//
//   local w = NSWindow.new{title = "Options", width = 300, height = 120}
//   w:makeKeyAndOrderFront()  w:orderOut()  w:showOver(parent)  w:endSheet()
//   w:showOver(parent, "timedOut:", 10)   -- timedOut(-1999) unless w:endSheet() comes first
//
// Sheet handlers run when the script pumps events (f:fordEvent()). A calling argument
// that fails its checks is written to the system log and nothing is shown; with no
// display an operation that shows something raises error 5100 in the script.
namespace tovrin::hosted {}
