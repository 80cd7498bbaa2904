// The templates that come with the app.

export interface BuiltinTemplate {
  key: string;
  name: string;
  body: string;
}

// Title line, field lines, an empty line, then the headings with an empty line between two;
// every line ends with a line feed.
function body(title: string, fields: string[], headings: string[]): string {
  const lines = [title, ...fields, "", headings.join("\n\n")];
  return lines.join("\n") + "\n";
}

export const BUILTIN_TEMPLATES: readonly BuiltinTemplate[] = [
  {
    key: "sales",
    name: "Sales / discovery call",
    body: body(
      "# Sales call",
      ["**Company:** ", "**Who I spoke to:** "],
      [
        "## Their situation",
        "## Pain points",
        "## What they need",
        "## Budget & timeline",
        "## Objections / risks",
        "## Next steps",
      ],
    ),
  },
  {
    key: "kickoff",
    name: "Client kickoff",
    body: body(
      "# Client kickoff",
      ["**Client:** ", "**Project:** "],
      [
        "## Goals & success criteria",
        "## Scope",
        "## Stakeholders",
        "## Timeline & milestones",
        "## Risks / unknowns",
        "## Next steps",
      ],
    ),
  },
  {
    key: "oneonone",
    name: "1:1",
    body: body("# 1:1", [], ["## Wins", "## Blockers", "## Priorities", "## Feedback", "## Action items"]),
  },
  {
    key: "quote",
    name: "Quote follow-up",
    body: body(
      "# Quote follow-up",
      ["**Client:** ", "**Quote:** "],
      [
        "## Their reaction",
        "## Concerns / pushback",
        "## What would get them to yes",
        "## Negotiation notes",
        "## Next steps",
      ],
    ),
  },
];
