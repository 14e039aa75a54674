// A labelled URI with its MIME type, as the resource and template views head their input.
export function UriLine({ label, uri, mimeType }: { label: string; uri: string; mimeType?: string }) {
  return (
    <div className="card uri-line">
      <span className="uri-label tone-warn">{label}</span>
      <span className="uri-text mono tone-accent selectable" data-testid="uri-text">
        {uri}
      </span>
      {typeof mimeType === "string" && mimeType !== "" && <span className="badge mono uri-mime">{mimeType}</span>}
    </div>
  );
}
