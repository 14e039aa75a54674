// A server's name as shown: isolated from the text around it, so a right-to-left name
// cannot reorder its neighbours, with hidden characters drawn as marks (lib/nameDisplay).
import { memo } from "react";
import { nameParts } from "../../lib/nameDisplay";

export const DisplayName = memo(function DisplayName({ name }: { name: string }) {
  return (
    <bdi>
      {nameParts(name).map((part, i) =>
        part.mark ? (
          <span key={i} className="name-mark">
            {part.text}
          </span>
        ) : (
          part.text
        ),
      )}
    </bdi>
  );
});
