// Types for the reference parser and CommonMark's own examples, which the conformance test alone uses.
declare module "commonmark" {
  export interface Node {
    type: string;
    firstChild: Node | null;
    next: Node | null;
    literal: string | null;
    destination: string | null;
    level: number;
    listType: "bullet" | "ordered";
    listStart: number | null;
  }
  export class Parser {
    parse(markdown: string): Node;
  }
}

declare module "commonmark-spec" {
  export const tests: { markdown: string; html: string; section: string; number: number }[];
}
