// Every replacement of the editor's document (opening a note, a new note, a template, clean
// notes put in place of the note) takes a ticket when it starts. A step that waited (for a load,
// for the editor) goes on only while its ticket is the latest, so an older step that finishes
// late never replaces what a newer one put in the editor.
export class Navigation {
  private latest = 0;

  begin = (): number => ++this.latest;

  isCurrent = (ticket: number): boolean => ticket === this.latest;
}
