import { createContext, useContext } from "react";

/** True only inside the module page that is shown. */
export const PageActiveContext = createContext(true);

export function usePageActive(): boolean {
  return useContext(PageActiveContext);
}
