import SwaggerUI from "swagger-ui-react";
import "swagger-ui-react/swagger-ui.css";

export default function ApiDescriptionViewer({ spec }: { spec: string | undefined }) {
  return <SwaggerUI spec={spec} />;
}
