import { useEffect, useRef } from "react";
import { listen } from "../host";

/**
 * Listens to a back-end event for the whole life of the view, so no event of a run is missed.
 * A subscription that completes after unmount is dropped at once. `onFailure` is the console's
 * words before the error, or what to do when the subscription fails.
 */
export function useHostEvent<T>(
  event: string,
  handler: (payload: T) => void,
  onFailure: string | ((error: unknown) => void),
) {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  const failureRef = useRef(onFailure);
  failureRef.current = onFailure;
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let disposed = false;
    listen<T>(event, (message) => handlerRef.current(message.payload)).then(
      (stop) => {
        if (disposed) stop();
        else unlisten = stop;
      },
      (error: unknown) => {
        const failure = failureRef.current;
        if (typeof failure === "string") console.error(failure, error);
        else failure(error);
      },
    );
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, [event]);
}
