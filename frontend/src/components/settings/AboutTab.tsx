import { openOutsideLink } from "../../outsideLinks";
import appIcon from "../../../../config/icons/128x128.png";
import { useAppInfo } from "./useAppInfo";

export function AboutTab() {
  const info = useAppInfo();
  return (
    <section className="about">
      {/* The 128-pixel drawing at 64 pixels stays sharp on a doubled screen. */}
      <img data-testid="about-icon" src={appIcon} width={64} height={64} alt="" />
      <div className="about-wordmark" data-testid="about-wordmark">
        MCP Zarvo
      </div>
      {info && <div className="hint">{`Version ${info.version}`}</div>}
      <div className="action-row">
        <button type="button" className="btn" onClick={() => void openOutsideLink("website")}>
          Website
        </button>
        <button type="button" className="btn" onClick={() => void openOutsideLink("changelog")}>
          Changelog
        </button>
      </div>
    </section>
  );
}
