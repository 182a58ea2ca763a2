/** Long paths keep their start and their end, the parts that tell them apart. */
export function middleEllipsis(text: string): string {
  if (text.length <= 54) return text;
  return `${text.slice(0, 23)}...${text.slice(text.length - 28)}`;
}
