// The singular names of the catalog kinds, as the item header's chip shows them.
import type { CatalogKind } from "../../types";

export const KIND_CHIP_LABELS: Readonly<Record<CatalogKind, string>> = Object.freeze({
  tools: "Tool",
  resources: "Resource",
  templates: "Template",
  prompts: "Prompt",
});
