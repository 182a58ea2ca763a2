// The assistant's line icon: a rounded robot head with an antenna, two eyes
// and a mouth, drawn in the current text colour. One path, since long lists
// carry one per row.

const robot =
  "M12 2.6h.01M12 3.8v2.7" +
  "M8.5 6.5h7a4.5 4.5 0 0 1 4.5 4.5v4a4.5 4.5 0 0 1-4.5 4.5h-7A4.5 4.5 0 0 1 4 15v-4a4.5 4.5 0 0 1 4.5-4.5Z" +
  "M8.6 12h.8M14.6 12h.8M9.5 15.5c1.5 1 3.5 1 5 0M2 11.5v3M22 11.5v3";

export function AssistantIcon({ size = "1em", className }: { size?: string | number; className?: string }) {
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={robot} />
    </svg>
  );
}
