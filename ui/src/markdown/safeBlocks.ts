import type { Block, PartialBlock } from "@blocknote/core";

// Block types that make the page fetch an address chosen by whoever wrote the Markdown.
const REMOTE_MEDIA = new Set(["image", "audio", "video", "file"]);

// The blocks without media blocks, at every depth.
export function withoutRemoteMedia(blocks: (Block | PartialBlock)[]): PartialBlock[] {
  const kept: PartialBlock[] = [];
  for (const block of blocks) {
    if (block.type && REMOTE_MEDIA.has(block.type)) continue;
    const children = (block as PartialBlock).children;
    kept.push({ ...(block as PartialBlock), children: children ? withoutRemoteMedia(children) : [] } as PartialBlock);
  }
  return kept;
}
