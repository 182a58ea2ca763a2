/** The text to show for a caught value: an Error's message, anything else as a string. */
export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
