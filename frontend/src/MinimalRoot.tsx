import { useEffect, useState } from "react";
import { getVersion, invoke } from "./host";

// Stands in for the application layout until the shell lands: the product name and the
// answers of two real calls prove the path to the back end.
export function MinimalRoot() {
  const [size, setSize] = useState<string | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke<string>("format_size", { bytes: 1536 })
      .then((text) => live && setSize(text))
      .catch((sentence) => live && setError(String(sentence)));
    getVersion()
      .then((text) => live && setVersion(text))
      .catch((sentence) => live && setError(String(sentence)));
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="minimal-root" data-testid="minimal-root">
      <h1 className="minimal-root__title">tolvaskern</h1>
      {version && <p className="minimal-root__version">{version}</p>}
      {size && <p className="minimal-root__answer" data-testid="format-size">{size}</p>}
      {error && <p className="minimal-root__error">{error}</p>}
    </main>
  );
}
