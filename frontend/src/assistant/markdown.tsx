// A small Markdown subset for replies. Model text is untrusted: everything is
// built as React elements, never inserted as HTML.

import type { ReactNode } from "react";

export type MarkdownBlock =
  | { kind: "code"; text: string }
  | { kind: "heading"; level: number; text: string }
  | { kind: "bullets"; items: string[] }
  | { kind: "numbers"; items: string[] }
  | { kind: "quote"; text: string }
  | { kind: "paragraph"; text: string };

const fence = /^\s*```/;
const heading = /^\s*(#{1,4})\s+(.*)$/;
const bullet = /^\s*[-*]\s+(.*)$/;
const numbered = /^\s*\d+[.)]\s+(.*)$/;
const quote = /^\s*>\s?(.*)$/;

function startsBlock(line: string): boolean {
  return fence.test(line) || heading.test(line) || bullet.test(line) || numbered.test(line) || quote.test(line);
}

/** Reads the text top to bottom into blocks; every line belongs to exactly one. */
export function parseMarkdown(text: string): MarkdownBlock[] {
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const blocks: MarkdownBlock[] = [];
  let index = 0;
  while (index < lines.length) {
    const line = lines[index];
    if (fence.test(line)) {
      const body: string[] = [];
      index += 1;
      while (index < lines.length && !fence.test(lines[index])) body.push(lines[index++]);
      index += 1; // the closing fence, when there is one
      blocks.push({ kind: "code", text: body.join("\n") });
      continue;
    }
    const headingMatch = heading.exec(line);
    if (headingMatch) {
      blocks.push({ kind: "heading", level: headingMatch[1].length, text: headingMatch[2] });
      index += 1;
      continue;
    }
    if (bullet.test(line) || numbered.test(line)) {
      const pattern = bullet.test(line) ? bullet : numbered;
      const items: string[] = [];
      while (index < lines.length) {
        const match = pattern.exec(lines[index]);
        if (!match) break;
        items.push(match[1]);
        index += 1;
      }
      blocks.push({ kind: pattern === bullet ? "bullets" : "numbers", items });
      continue;
    }
    const quoteMatch = quote.exec(line);
    if (quoteMatch) {
      blocks.push({ kind: "quote", text: quoteMatch[1] });
      index += 1;
      continue;
    }
    if (line.trim() === "") {
      index += 1;
      continue;
    }
    const body = [line];
    index += 1;
    while (index < lines.length && lines[index].trim() !== "" && !startsBlock(lines[index])) body.push(lines[index++]);
    blocks.push({ kind: "paragraph", text: body.join("\n") });
  }
  return blocks;
}

const inlinePattern = /\*\*([^*\n]+)\*\*|`([^`\n]+)`/g;

/** Bold and inline code; everything else stays plain text. */
export function renderInline(text: string): ReactNode[] {
  const nodes: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(inlinePattern)) {
    const start = match.index ?? 0;
    if (start > last) nodes.push(text.slice(last, start));
    if (match[1] !== undefined) nodes.push(<strong key={start}>{match[1]}</strong>);
    else nodes.push(<code key={start} className="ai-md__inline-code">{match[2]}</code>);
    last = start + match[0].length;
  }
  if (last < text.length) nodes.push(text.slice(last));
  return nodes;
}

export function renderMarkdown(text: string): ReactNode {
  return parseMarkdown(text).map((block, index) => {
    switch (block.kind) {
      case "code":
        return (
          <pre key={index} className="ai-md__code">
            <code>{block.text}</code>
          </pre>
        );
      case "heading":
        return (
          <p key={index} className={`ai-md__heading ${block.level <= 2 ? "ai-md__heading--large" : ""}`}>
            {renderInline(block.text)}
          </p>
        );
      case "bullets":
        return (
          <ul key={index} className="ai-md__list">
            {block.items.map((item, itemIndex) => (
              <li key={itemIndex}>{renderInline(item)}</li>
            ))}
          </ul>
        );
      case "numbers":
        return (
          <ol key={index} className="ai-md__list">
            {block.items.map((item, itemIndex) => (
              <li key={itemIndex}>{renderInline(item)}</li>
            ))}
          </ol>
        );
      case "quote":
        return (
          <blockquote key={index} className="ai-md__quote">
            {renderInline(block.text)}
          </blockquote>
        );
      default:
        return (
          <p key={index} className="ai-md__paragraph">
            {renderInline(block.text)}
          </p>
        );
    }
  });
}
