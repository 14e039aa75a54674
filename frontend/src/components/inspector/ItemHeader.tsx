// The head of every item view: name, kind, description and token count.
import type { CatalogItem, CatalogKind } from "../../types";
import { DisplayName } from "../common/DisplayName";
import { FlagToggle } from "../flags/FlagToggle";
import { MarkdownInline } from "../result/Markdown";
import { KIND_CHIP_LABELS } from "./kindLabels";

export function ItemHeader({ item, kind }: { item: CatalogItem; kind: CatalogKind }) {
  const description = typeof item.description === "string" && item.description.trim() !== "" ? item.description : null;
  return (
    <header className="item-header" data-testid="item-header">
      <div className="item-header-main">
        <div className="item-header-title">
          <h2 className="item-header-name mono selectable">
            <DisplayName name={item.name} />
          </h2>
          <span className="badge item-kind-chip">{KIND_CHIP_LABELS[kind]}</span>
        </div>
        {description !== null && (
          <div className="item-header-desc">
            <MarkdownInline text={description} />
          </div>
        )}
      </div>
      <div className="item-header-side">
        <span className="badge mono" data-testid="item-tokens">
          ~{String(item.tokens)} tok
        </span>
        <FlagToggle kind={kind} name={item.name} />
      </div>
    </header>
  );
}
